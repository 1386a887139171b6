/*
 * Table tests for textFromBytes, findText and cutText, covering zero bytes, starts below 1 or past
 * the end, and negative or very large lengths.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using namespace std::string_literals;

TEST(Text, FromBytesEndsAtFirstZeroByte)
{
    EXPECT_EQ("", textFromBytes(""));
    EXPECT_EQ("abc", textFromBytes("abc"));
    // The s suffix keeps the embedded zero byte in the string; a plain literal would already end
    // at it.
    EXPECT_EQ("ab", textFromBytes("ab\0cd"s));
    EXPECT_EQ("", textFromBytes("\0abc"s));
}

TEST(Text, FindGivesOneBasedPositionOrMinusOne)
{
    struct Case {
        std::string_view text, pattern;
        int start, expected;
    };
    // In the last case, searching from byte 2 passes over the marker at byte 1 and finds the
    // second one at byte 7.
    const Case cases[] = {
        {"ab<p>x", "<p>", 1, 3},
        {"ab<p>x", "<p>", 0, 3},    // a start below 1 counts as 1
        {"ab<p>x", "<p>", -5, 3},
        {"ab<p>x", "<p>", 3, 3},    // an occurrence at the start counts
        {"ab<p>x", "<p>", 4, -1},
        {"ab<p>x", "<P>", 1, -1},   // case-sensitive
        {"ab<p>x", "<p>", 7, -1},   // start past the end
        {"ab<p>x", "<p>", 100, -1},
        {"", "<p>", 1, -1},
        {"ab", "", 1, -1},
        {"<br /><br />", "<br />", 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.pattern) + " @" + std::to_string(c.start));
        EXPECT_EQ(c.expected, findText(c.text, c.pattern, c.start));
    }
}

TEST(Text, CutNeverReadsOutsideItsText)
{
    struct Case {
        std::string_view text;
        int start, length;
        std::string_view expected;
    };
    // The last case passes the largest int as length; it is clamped to the six bytes left after
    // position 1.
    const Case cases[] = {
        {"abcdef", 2, 3, "bcd"},
        {"abcdef", 5, 10, "ef"},      // runs past the end
        {"abcdef", 7, 1, ""},         // starts past the end
        {"abcdef", 2, -3, ""},        // negative length
        {"abcdef", 5, -6, ""},
        {"abcdef", 1, 0, ""},
        {"", 2, -3, ""},
        {"", 5, 3, ""},
        {"abcdef", 0, 2, "ab"},       // a start below 1 counts as 1
        {"abcdef", 1, 2147483647, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + "," + std::to_string(c.length));
        EXPECT_EQ(c.expected, cutText(c.text, c.start, c.length));
    }
}

}  // namespace
}  // namespace netclock
