#pragma once

#include <string>
#include <vector>

namespace netclock::test {

// How a text splits into lines: a line ends at a line feed, and the line
// feed and a carriage return right before it are not part of the line.
// Every LineReader must split these texts the same way.
struct LineRuleCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

inline std::vector<LineRuleCase> lineRuleCases()
{
    return {
        {"empty text has no line", "", {}},
        {"one line without a line feed", "abc", {"abc"}},
        {"line feed ends the line", "abc\n", {"abc"}},
        {"CR LF ends the line", "abc\r\n", {"abc"}},
        {"LF lines", "a\nb\nc", {"a", "b", "c"}},
        {"CR LF lines", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
        {"empty lines count", "\n\r\n\n", {"", "", ""}},
        {"lone CR stays", "a\rb\n", {"a\rb"}},
        {"CR at the very end stays", "ab\r", {"ab\r"}},
        {"only the CR right before LF goes", "a\r\r\n", {"a\r"}},
        {"GBK bytes untouched", "\xC4\xEA\xD4\xC2\r\n\xC8\xD5", {"\xC4\xEA\xD4\xC2", "\xC8\xD5"}},
    };
}

}  // namespace netclock::test
