/*
 * Tests the GBK page built by timePage and the date-and-time line built by timeLine against
 * expected UTF-8 text converted with test::gbk. Helpers build a std::tm from calendar fields,
 * split a page on '\n', and mimic a page reader that cuts the date and time out of the first line
 * holding the year character. Cases cover one-digit fields, midnight, year end, a leap day and a
 * five-digit year.
 */
#include "timepage/time_page.h"

#include "support/gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netclock {
namespace {

// Only the calendar fields are set, with year and month moved to std::tm's offsets (2026 becomes
// 126, December becomes 11); the rest stay zero and nothing normalizes the value.
std::tm localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Splits on '\n' only, so each line of a "\r\n" page keeps its trailing '\r', and a final newline
// adds no empty line: "a\r\nb\r\n" gives "a\r" and "b\r".
std::vector<std::string> linesOf(const std::string& page)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < page.size()) {
        std::size_t end = page.find('\n', start);
        if (end == std::string::npos)
            end = page.size();
        lines.push_back(page.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What the reader of the page does: the first line with "年", the date
// between "<p>" and the first "<br />", the time up to the next "<br />".
std::string joinedDateAndTime(const std::string& page)
{
    for (const std::string& line : linesOf(page)) {
        if (line.find(test::gbk("年")) == std::string::npos)
            continue;
        const std::size_t p = line.find("<p>");
        const std::size_t br1 = line.find("<br />", p + 3);
        const std::size_t br2 = line.find("<br />", br1 + 6);
        if (p == std::string::npos || br1 == std::string::npos || br2 == std::string::npos)
            return {};
        // For "<p>2026年12月13日<br />14:05:09<br /></p>" the date starts 3 bytes after "<p>" and the
        // time 6 bytes after the first "<br />", and the two are joined with no separator.
        return line.substr(p + 3, br1 - p - 3) + line.substr(br1 + 6, br2 - br1 - 6);
    }
    return {};
}

TEST(TimePage, IsTheWholeExpectedPageInGbk)
{
    const std::string expected =
        "<!DOCTYPE html>\r\n"
        "<html lang=\"zh-CN\">\r\n"
        "<head>\r\n"
        "<meta charset=\"GBK\">\r\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
        "<title>服务器时间</title>\r\n"
        "<style>body{font-family:sans-serif;margin:2em}h1{font-size:1.5em}</style>\r\n"
        "</head>\r\n"
        "<body>\r\n"
        "<h1>服务器时间</h1>\r\n"
        "<p>2026年12月13日<br />14:05:09<br /></p>\r\n"
        "<div>以上是本服务器的当地日期和时间，刷新本页即可更新。</div>\r\n"
        "</body>\r\n"
        "</html>\r\n";
    // The expected text is converted as a whole, so every byte is compared, including each "\r\n".
    EXPECT_EQ(test::gbk(expected), timePage(localTime(2026, 12, 13, 14, 5, 9)));
}

TEST(TimePage, WritesTheTimeLineWithoutLeadingZerosExceptMinutesAndSeconds)
{
    struct Case {
        const char* name;
        std::tm local;
        const char* line;  // UTF-8
    };
    // Hour, month and day lose leading zeros while minutes and seconds stay two digits, as
    // "0:00:00" shows.
    const Case kCases[] = {
        {"two-digit fields", localTime(2026, 12, 13, 14, 5, 9), "<p>2026年12月13日<br />14:05:09<br /></p>"},
        {"midnight, first day of the year", localTime(2027, 1, 1, 0, 0, 0), "<p>2027年1月1日<br />0:00:00<br /></p>"},
        {"one-digit hour and day", localTime(2028, 2, 9, 9, 7, 59), "<p>2028年2月9日<br />9:07:59<br /></p>"},
        {"last second of the year", localTime(2029, 12, 31, 23, 59, 59), "<p>2029年12月31日<br />23:59:59<br /></p>"},
        {"five-digit year", localTime(10000, 6, 30, 12, 0, 0), "<p>10000年6月30日<br />12:00:00<br /></p>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::gbk(c.line), timeLine(c.local));
    }
}

// The reader takes the first line that holds the bytes C4 EA and cuts the
// date and time out of it; no other line of the page may hold those bytes,
// not even as the tail of one character and the head of the next.
TEST(TimePage, HasExactlyOneLineWithYearMarkerAndItGivesTheDateAndTime)
{
    const std::string yearBytes = "\xC4\xEA";
    ASSERT_EQ(yearBytes, test::gbk("年"));
    struct Case {
        std::tm local;
        const char* joined;  // UTF-8
    };
    const Case kCases[] = {
        {localTime(2026, 12, 13, 14, 5, 9), "2026年12月13日14:05:09"},
        {localTime(2027, 1, 1, 0, 0, 0), "2027年1月1日0:00:00"},
        {localTime(2028, 2, 29, 9, 7, 59), "2028年2月29日9:07:59"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.joined);
        const std::string page = timePage(c.local);
        int linesWithYear = 0;
        for (const std::string& line : linesOf(page)) {
            if (line.find(yearBytes) == std::string::npos)
                continue;
            ++linesWithYear;
            // The matching line must equal the timeLine output plus the '\r' that linesOf leaves
            // from the "\r\n".
            EXPECT_EQ(timeLine(c.local) + "\r", line);
        }
        // The count runs over every line, so the byte pair showing up anywhere else in the page
        // fails the test.
        EXPECT_EQ(1, linesWithYear);
        EXPECT_EQ(test::gbk(c.joined), joinedDateAndTime(page));
    }
}

}  // namespace
}  // namespace netclock
