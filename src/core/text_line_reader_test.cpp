/*
 * Checks that TextLineReader splits every shared line-rule case the way a file is split.
 */
#include "core/text_line_reader.h"

#include "support/line_rule_cases.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(TextLineReader, SplitsLikeAFile)
{
    for (const test::LineRuleCase& c : test::lineRuleCases()) {
        SCOPED_TRACE(c.name);
        TextLineReader reader(c.text);
        std::vector<std::string> lines;
        // The size bound stops the loop one line past the expected count if atEnd() never turns
        // true.
        while (!reader.atEnd() && lines.size() <= c.lines.size())
            lines.push_back(reader.readLine());
        EXPECT_EQ(c.lines, lines);
        EXPECT_EQ("", reader.readLine());  // past the end nothing is left
    }
}

}  // namespace
}  // namespace netclock
