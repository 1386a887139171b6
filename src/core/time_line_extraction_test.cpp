#include "core/time_line_extraction.h"

#include "fakes/fake_file_system.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using namespace std::string_literals;
using test::FakeFileSystem;
using test::gbk;

const std::string kLog = "log";
const std::vector<std::string> kStoredOnce{kLog};

TEST(TimeLineExtraction, WorkedExampleLineHasTheMeasuredLayout)
{
    // The positions the cuts rely on: "<p>" at 3, the first "<br />" at 18,
    // the second at 32, in a line of 39 bytes.
    const Text line = gbk("ab<p>2012年3月4日<br />12:34:56<br />cd");
    ASSERT_EQ(39u, line.size());
    EXPECT_EQ(3, findText(line, "<p>", 1));
    EXPECT_EQ(18, findText(line, "<br />", 7));
    EXPECT_EQ(32, findText(line, "<br />", 25));
    EXPECT_EQ(gbk("2012年3月4日12:34:56"), TimeLineExtraction::joinedText(line));
}

TEST(TimeLineExtraction, JoinedTextFollowsTheCutRules)
{
    struct Case {
        const char* name;
        std::string line;    // UTF-8 here, GBK in the test
        std::string joined;  // UTF-8 here, GBK in the test
    };
    const Case cases[] = {
        {"all markers present", "ab<p>2012年3月4日<br />12:34:56<br />cd", "2012年3月4日12:34:56"},
        {"markers at the line's edges", "<p>2012年3月4日<br />12:34:56<br />", "2012年3月4日12:34:56"},
        // No "<p>": P = -1, u = 3, so the date starts at the line's second byte.
        {"no <p>, both <br />", "xy2012年3月4日<br />12:34:56<br />", "y2012年3月4日12:34:56"},
        // No "<br />" at or after u: an empty date; the time runs from byte 5
        // to the first "<br />" found from byte 6.
        {"no <br /> at all", "ab<p>2012年3月4日 12:34:56", ""},
        {"<br /> only before <p>", "<br />abc<br />def<p>x年", "/>abc"},
        // Only one "<br />" from u on: the time cut gets a negative length.
        {"one <br /> only", "ab<p>2012年3月4日<br />12:34:56", "2012年3月4日"},
        {"no time line", "", ""},
        // Only the exact lower-case markers count.
        {"<P> is no marker", "ab<P>2012年3月4日<br />12:34:56<br />", "b<P>2012年3月4日12:34:56"},
        {"<BR /> is no marker", "ab<p>2012年3月4日<BR />12:34:56<BR />", ""},
        {"<br/> is no marker", "ab<p>2012年3月4日<br/>12:34:56<br/>", ""},
        {"<br/> passed over for <br />", "ab<p>2012年3月4日<br/>12:34:56<br />x<br />", "2012年3月4日<br/>12:34:56x"},
        // A marker right at the start of a fragment is passed over.
        {"<p> directly followed by <br />", "<p><br />2012年3月4日<br />12:34:56<br />",
         "<br />2012年3月4日12:34:56"},
        {"two <br /> in a row, a third after", "<p>2012年3月4日<br /><br />12:34:56<br />",
         "2012年3月4日<br />12:34:56"},
        {"two <br /> in a row, none after", "<p>2012年3月4日<br /><br />12:34:56", "2012年3月4日"},
        {"only the first fragments count", "<p>1年<br />2<br /><p>3年<br />4<br />", "1年2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gbk(c.joined), TimeLineExtraction::joinedText(gbk(c.line)));
    }
}

TEST(TimeLineExtraction, TimeLineIsTheFirstLineWithTheYearMark)
{
    const std::string timeLine = gbk("<p>2012年3月4日<br />12:34:56<br />");
    struct Case {
        const char* name;
        std::string body;
        std::string timeLine;
    };
    const Case cases[] = {
        {"LF page", gbk("<html>\n<title>clock</title>\n<p>2012年3月4日<br />12:34:56<br />\n</html>\n"), timeLine},
        {"CRLF page", gbk("<html>\r\n<title>clock</title>\r\n<p>2012年3月4日<br />12:34:56<br />\r\n</html>\r\n"),
         timeLine},
        {"time line last, no line feed", gbk("<html>\n<p>2012年3月4日<br />12:34:56<br />"), timeLine},
        {"no line break at all", gbk("<html><p>2012年3月4日<br />12:34:56<br /></html>"),
         gbk("<html><p>2012年3月4日<br />12:34:56<br /></html>")},
        {"year mark in an earlier line wins", gbk("<title>2024年 clock</title>\r\n<p>2012年3月4日<br />12:34:56<br />\r\n"),
         gbk("<title>2024年 clock</title>")},
        {"year mark in a script", gbk("<script>var y='年'</script>\n<p>2012年3月4日<br />12:34:56<br />\n"),
         gbk("<script>var y='年'</script>")},
        {"no year mark", "<html>\n<p>2012-03-04<br />12:34:56<br />\n</html>\n", ""},
        {"UTF-8 page has no GBK year mark", "<p>2012\xE5\xB9\xB4" "3\xE6\x9C\x88" "4\xE6\x97\xA5<br />12:34:56<br />\n", ""},
        {"year mark split by a line break", "\xC4\n\xEA\n", ""},
        // 澳辍 is B0 C4 EA A1: the bytes of 年 across two characters.
        {"year mark's bytes across two characters",
         gbk("<title>澳辍</title>\r\n<p>2012年3月4日<br />12:34:56<br />\r\n"), timeLine},
        {"year mark after a character of two bytes", gbk("澳年\n"), gbk("澳年")},
        {"year mark after single bytes", "a\xC4\xEA\n", "a\xC4\xEA"},
        {"empty body", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem files;
        TimeLineExtraction extraction(files);

        EXPECT_EQ(c.timeLine, extraction.readTimeLine(c.body));
        // Stored once, read back from the file just written, and closed.
        EXPECT_EQ(kStoredOnce, files.stored);
        EXPECT_EQ(c.body, files.files[kLog]);
        EXPECT_EQ(0, files.openReaders);
    }
}

TEST(TimeLineExtraction, ReadingStopsAtTheTimeLine)
{
    FakeFileSystem files;
    TimeLineExtraction extraction(files);

    extraction.readTimeLine(gbk("<html>\n<p>2012年3月4日<br />12:34:56<br />\nmore\nand more\n"));
    EXPECT_EQ(2, files.linesRead);

    extraction.readTimeLine("");
    EXPECT_EQ(2, files.linesRead);  // an empty file has no line to read
}

TEST(TimeLineExtraction, StoresTheTextUpToItsFirstZeroByte)
{
    FakeFileSystem files;
    TimeLineExtraction extraction(files);

    EXPECT_EQ(gbk("<p>2012年"), extraction.readTimeLine(gbk("<p>2012年") + "\0<p>1999\xC4\xEA"s));
    EXPECT_EQ(gbk("<p>2012年"), files.files[kLog]);
}

TEST(TimeLineExtraction, FailedWriteReadsTheBodyInMemoryNeverAnOlderLog)
{
    const std::string staleLog = gbk("<p>1999年1月1日<br />00:00:00<br />\n");
    struct Case {
        const char* name;
        std::string body;
        std::string timeLine;
    };
    const Case cases[] = {
        {"a time page", gbk("<html>\r\n<p>2012年3月4日<br />12:34:56<br />\r\n</html>"),
         gbk("<p>2012年3月4日<br />12:34:56<br />")},
        {"a page without a time", "<html>no time here</html>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem files;
        files.files[kLog] = staleLog;
        files.failWrites = true;
        TimeLineExtraction extraction(files);

        EXPECT_EQ(c.timeLine, extraction.readTimeLine(c.body));
        EXPECT_EQ(kStoredOnce, files.stored);
        EXPECT_EQ(staleLog, files.files[kLog]);
        EXPECT_EQ(0, files.openReaders);
    }
}

TEST(TimeLineExtraction, ReadBackFromMemoryIgnoresWhatTheFileHoldsAfterTheWrite)
{
    // `log` changed by someone else between the write and the read-back: a
    // pass that reads the file takes that, one that reads memory does not.
    const std::string body = gbk("<p>2012年3月4日<br />12:34:56<br />\n");
    FakeFileSystem files;
    files.changedAfterWrite = gbk("<p>2001年2月3日<br />04:05:06<br />\n");

    TimeLineExtraction fromLog(files, TimeLineExtraction::ReadBack::FromLog);
    EXPECT_EQ(fromCivil({2001, 2, 3, 4, 5, 6}), fromLog.extract(body));

    TimeLineExtraction fromMemory(files, TimeLineExtraction::ReadBack::FromMemory);
    EXPECT_EQ(fromCivil({2012, 3, 4, 12, 34, 56}), fromMemory.extract(body));
    EXPECT_EQ((std::vector<std::string>{kLog, kLog}), files.stored) << "log is written all the same";
    EXPECT_EQ(0, files.openReaders);
}

TEST(TimeLineExtraction, ExtractConvertsTheJoinedText)
{
    const std::string page = gbk("<html>\r\n<title>clock</title>\r\n<p>2012年3月4日<br />12:34:56<br />\r\n</html>\r\n");
    const DateTime expected = fromCivil({2012, 3, 4, 12, 34, 56});

    FakeFileSystem files;
    TimeLineExtraction extraction(files);
    EXPECT_EQ(dateTimeFromText(gbk("2012年3月4日12:34:56")), extraction.extract(page));
    EXPECT_EQ(expected, extraction.extract(page));

    FakeFileSystem unwritable;
    unwritable.failWrites = true;
    TimeLineExtraction fromMemory(unwritable);
    EXPECT_EQ(expected, fromMemory.extract(page));
}

TEST(TimeLineExtraction, NoReadableTimeGivesTheSentinelDate)
{
    const std::string cases[] = {
        "",
        "<html><body>500 Internal Server Error</body></html>",
        "<p>2012\xE5\xB9\xB4" "3\xE6\x9C\x88" "4\xE6\x97\xA5<br />12:34:56<br />",  // UTF-8
        gbk("ab<p>2012年3月4日 12:34:56"),                                         // no "<br />"
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body);
        FakeFileSystem files;
        TimeLineExtraction extraction(files);
        EXPECT_TRUE(isSentinelDate(extraction.extract(body)));
    }
}

}  // namespace
}  // namespace netclock
