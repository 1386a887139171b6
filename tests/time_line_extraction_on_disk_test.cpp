// The time line extraction with the file `log` on the real disk.
#include "core/time_line_extraction.h"
#include "platform/file_system_posix.h"
#include "support/gbk.h"
#include "support/temp_dir.h"
#include "support/without_file_override.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::gbk;
using test::putContent;

// Each test gets a fresh scratch directory, and m_files is rooted there, so the extraction's log
// is m_dir/log. m_dir is a reference taken from m_scratch, so m_scratch must stay declared before
// it. In m_page, the third line is the only one holding 年; m_timeLine is that line without its CR
// LF.
class TimeLineExtractionOnDisk : public ::testing::Test {
protected:
    test::TempDir m_scratch{"netclock-log"};
    const fs::path& m_dir = m_scratch.path();
    const fs::path m_log = m_dir / "log";
    const std::string m_page =
        gbk("<html>\r\n<title>clock</title>\r\n<p>2012年3月4日<br />12:34:56<br />\r\n</html>\r\n");
    const std::string m_timeLine = gbk("<p>2012年3月4日<br />12:34:56<br />");
    PosixFileSystem m_files{m_dir.string()};
};

TEST_F(TimeLineExtractionOnDisk, LogHoldsTheBodyByteForByte)
{
    // The body is 1 MiB in which the byte values run 1 to 255 and repeat: i = 254 gives 255, and i
    // = 255 gives 1 again.
    std::string large;
    for (int i = 0; i < 1024 * 1024; ++i)
        large += static_cast<char>(1 + i % 255);  // every byte value but zero
    const std::string bodies[] = {
        m_page,
        "",
        "x",
        large,
        gbk("<p>2012年3月4日<br />12:34:56<br />"),  // no line break at all
        "\r\n\r\n\n",
        "short",
    };
    // One extraction reads every body in turn. The size check catches an earlier, longer log left
    // in place, such as the 1 MiB body followed by "short".
    TimeLineExtraction extraction(m_files);
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.size());
        extraction.readTimeLine(body);
        ASSERT_TRUE(fs::is_regular_file(m_log));
        EXPECT_EQ(body.size(), fs::file_size(m_log));
        EXPECT_EQ(body, contentOf(m_log));
    }
}

TEST_F(TimeLineExtractionOnDisk, ReadsTheTimeLineBackFromLog)
{
    TimeLineExtraction extraction(m_files);

    EXPECT_EQ(m_timeLine, extraction.readTimeLine(m_page));
    EXPECT_EQ(fromCivil({2012, 3, 4, 12, 34, 56}), extraction.extract(m_page));
    // A page without a time line gives the empty string, and extracting from an empty body gives
    // the sentinel date.
    EXPECT_EQ("", extraction.readTimeLine("<html>no time here</html>\n"));
    EXPECT_TRUE(isSentinelDate(extraction.extract("")));
}

// Whatever stands in the place of `log` stays as it is, and the time line
// still comes from the body just fetched.
TEST_F(TimeLineExtractionOnDisk, LogThatIsNoPlainFileIsLeftAlone)
{
    // The victim file carries a different time line, so a time read through a link to it would not
    // match the 2012 time expected below.
    const fs::path victim = m_dir / "victim";
    const std::string victimBytes = "victim\n<p>1999\xC4\xEA<br />00:00:00<br />\n";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"symbolic link to a file", [&] { fs::create_symlink(victim, m_log); }},
        {"symbolic link to nowhere", [&] { fs::create_symlink(m_dir / "nowhere", m_log); }},
        {"directory", [&] {
             fs::create_directory(m_log);
             putContent(m_log / "inside", "inside");
         }},
        {"hard link of another file", [&] { fs::create_hard_link(victim, m_log); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no log and a freshly written victim, so the previous case leaves
        // nothing behind.
        fs::remove_all(m_log);
        putContent(victim, victimBytes);
        c.arrange();
        // symlink_status looks at the entry itself, not at what it points to, so the check below
        // catches a link or directory that was replaced by a plain file.
        const fs::file_type typeBefore = fs::symlink_status(m_log).type();
        TimeLineExtraction extraction(m_files);

        EXPECT_EQ(m_timeLine, extraction.readTimeLine(m_page));
        EXPECT_EQ(fromCivil({2012, 3, 4, 12, 34, 56}), extraction.extract(m_page));

        EXPECT_EQ(victimBytes, contentOf(victim));
        EXPECT_EQ(typeBefore, fs::symlink_status(m_log).type());
        EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
        if (fs::is_symlink(m_log)) {
            EXPECT_TRUE(fs::read_symlink(m_log) == victim || fs::read_symlink(m_log) == m_dir / "nowhere");
        }
        if (fs::is_directory(m_log)) {
            EXPECT_EQ("inside", contentOf(m_log / "inside"));
        }
    }
}

TEST_F(TimeLineExtractionOnDisk, MissingDirectoryFallsBackToTheBody)
{
    // The root directory does not exist. The time line must still come from the page, and the
    // directory must not be created.
    PosixFileSystem gone((m_dir / "gone").string());
    TimeLineExtraction extraction(gone);

    EXPECT_EQ(m_timeLine, extraction.readTimeLine(m_page));
    EXPECT_FALSE(fs::exists(m_dir / "gone"));
}

// Root passes over permissions; these cases run in a child without that
// power, as an ordinary user would run the program.
TEST_F(TimeLineExtractionOnDisk, ReadOnlyDirectoryFallsBackToTheBody)
{
    const std::string staleLog = gbk("<p>1999年1月1日<br />00:00:00<br />\n");
    struct Case {
        const char* name;
        bool staleLogPresent;
    };
    const Case cases[] = {
        {"no log yet", false},
        {"read-only log from an earlier pass", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory is made writable again first, because the previous case left it read-only
        // and remove_all and putContent would otherwise fail. Afterwards it becomes r-x only, so
        // no entry in it can be created or replaced.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_log);
        if (c.staleLogPresent) {
            putContent(m_log, staleLog);
            fs::permissions(m_log, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);

        const std::optional<std::string> timeLine = test::runWithoutFileOverride([&] {
            TimeLineExtraction extraction(m_files);
            return extraction.readTimeLine(m_page);
        });

        ASSERT_TRUE(timeLine.has_value());
        EXPECT_EQ(m_timeLine, *timeLine);
        // In the stale case, the log keeps its 1999 line, and the returned line comes from the
        // fresh page.
        if (c.staleLogPresent)
            EXPECT_EQ(staleLog, contentOf(m_log));
        else
            EXPECT_FALSE(fs::exists(m_log));
    }
}

}  // namespace
}  // namespace netclock
