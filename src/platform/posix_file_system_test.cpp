/*
 * Tests PosixFileSystem against real files in a fresh temporary directory per test, made with
 * mkdtemp in SetUp and removed in TearDown. Write tests compare the exact bytes left on disk, and
 * read tests drain a LineReader through allLines. Descriptor leaks show up as a changed count of
 * /proc/self/fd entries. Refusal tests put symbolic links, directories, hard links and named pipes
 * where the file is expected, then check that nothing they name has changed.
 */
#include "platform/posix_file_system.h"

#include "support/line_rule_cases.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

namespace netclock {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putContent(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t openDescriptors()
{
    // Only differences between two calls are used, so any descriptor the count itself holds while
    // iterating cancels out.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

std::vector<std::string> allLines(LineReader& reader)
{
    std::vector<std::string> lines;
    // atEnd is asked before each readLine, so a file ending in a line feed gives no empty last
    // line and an empty file gives no lines at all.
    while (!reader.atEnd())
        lines.push_back(reader.readLine());
    return lines;
}

class PosixFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "netclock-fs-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer; on
        // failure the test stops before m_dir is set.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    PosixFileSystem m_files;
};

TEST_F(PosixFileSystemTest, ExecutableDirectoryHoldsTheRunningProgram)
{
    const std::string directory = m_files.executableDirectory();
    // canonical is needed because the path read from /proc/self/exe has its symbolic links
    // resolved.
    EXPECT_EQ(fs::canonical(TEST_EXECUTABLE_DIR).string(), directory);
    EXPECT_NE('/', directory.back());
}

TEST_F(PosixFileSystemTest, WriteFileLeavesExactlyTheBytes)
{
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += static_cast<char>(i);
    std::string large;
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        large += static_cast<char>('a' + i % 26);
    const fs::path path = m_dir / "log";
    // Each write is shorter than an earlier one at some point, so a tail left over from a previous
    // write would fail the size check.
    const std::string sequence[] = {"", "first content, rather long\r\n", "short", everyByte, large, "", "end"};
    for (const std::string& bytes : sequence) {
        SCOPED_TRACE(bytes.size());
        EXPECT_TRUE(m_files.writeFile(path.string(), bytes));
        EXPECT_EQ(bytes.size(), fs::file_size(path));
        EXPECT_EQ(bytes, contentOf(path));
    }
}

TEST_F(PosixFileSystemTest, ReadsLinesByTheLineRule)
{
    const fs::path path = m_dir / "log";
    for (const test::LineRuleCase& c : test::lineRuleCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_files.writeFile(path.string(), c.text));
        const auto reader = m_files.openForReading(path.string());
        ASSERT_NE(nullptr, reader);
        EXPECT_EQ(c.lines, allLines(*reader));
    }
}

TEST_F(PosixFileSystemTest, ReadsLinesLongerThanItsBuffer)
{
    // The CR of the first line is the last byte of the first 64 KiB, its LF
    // the first byte after them.
    const std::string firstLine(64 * 1024 - 1, 'y');
    // At 300 KiB this line spans several 64 KiB reads, so readLine must keep appending across
    // calls to fill().
    const std::string longLine(300 * 1024, 'x');
    const fs::path path = m_dir / "log";
    putContent(path, firstLine + "\r\n" + longLine + "\nlast");

    const auto reader = m_files.openForReading(path.string());
    ASSERT_NE(nullptr, reader);
    // "last" has no line feed and comes back through readLine's end-of-file path.
    EXPECT_EQ((std::vector<std::string>{firstLine, longLine, "last"}), allLines(*reader));
}

TEST_F(PosixFileSystemTest, FilesAreClosedWhenDone)
{
    const fs::path path = m_dir / "log";
    const std::size_t before = openDescriptors();

    EXPECT_TRUE(m_files.writeFile(path.string(), "a\nb\n"));
    EXPECT_EQ(before, openDescriptors());
    {
        const auto reader = m_files.openForReading(path.string());
        ASSERT_NE(nullptr, reader);
        reader->readLine();
        // While the reader lives it holds exactly one descriptor, and destroying it at the end of
        // the block must close that descriptor.
        EXPECT_EQ(before + 1, openDescriptors());
    }
    EXPECT_EQ(before, openDescriptors());

    fs::create_directory(m_dir / "dir");
    // Opening a directory for writing fails in open(); opening it for reading succeeds and is then
    // refused by isRegularFile, whose descriptor must still be closed.
    EXPECT_FALSE(m_files.writeFile((m_dir / "dir").string(), "x"));
    EXPECT_EQ(nullptr, m_files.openForReading((m_dir / "dir").string()));
    EXPECT_EQ(before, openDescriptors());
}

TEST_F(PosixFileSystemTest, MissingFileCannotBeRead)
{
    EXPECT_EQ(nullptr, m_files.openForReading((m_dir / "absent").string()));
    // O_CREAT creates no parent directories, so the write fails and no directory appears.
    EXPECT_FALSE(m_files.writeFile((m_dir / "no-such-dir" / "log").string(), "x"));
    EXPECT_FALSE(fs::exists(m_dir / "no-such-dir"));
}

// What may stand where the file is expected; none of it is a file that may
// be written, and none of it may change.
TEST_F(PosixFileSystemTest, OnlyAPlainFileIsWrittenOrRead)
{
    const fs::path victim = m_dir / "victim";
    const fs::path log = m_dir / "log";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool readable;  // may be opened for reading
    };
    const Case cases[] = {
        {"symbolic link to a file", [&] { fs::create_symlink(victim, log); }, false},
        {"symbolic link to nowhere", [&] { fs::create_symlink(m_dir / "nowhere", log); }, false},
        {"directory", [&] { fs::create_directory(log); }, false},
        {"second hard link of a file", [&] { fs::create_hard_link(victim, log); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from scratch, so no case inherits the links or files left by the one
        // before.
        fs::remove_all(log);
        fs::remove(m_dir / "nowhere");
        putContent(victim, "victim\nbytes\n");
        c.arrange();
        const fs::file_status before = fs::symlink_status(log);

        EXPECT_FALSE(m_files.writeFile(log.string(), "page"));
        // A second hard link can be read because reading does not require a single link; only
        // writing does.
        EXPECT_EQ(c.readable, m_files.openForReading(log.string()) != nullptr);

        EXPECT_EQ("victim\nbytes\n", contentOf(victim));
        // O_NOFOLLOW makes the open fail, so O_CREAT never turns the dangling link's target into a
        // real file.
        EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
        EXPECT_EQ(before.type(), fs::symlink_status(log).type());
    }
}

// Runs `operation` on the named pipe at `path`. Should it wait in open() for
// the other end, opens that end from here to free it; false then.
bool finishesWithoutWaiting(const fs::path& path, const std::function<void()>& operation)
{
    // The operation runs on its own thread, so an open that hangs blocks only that thread.
    std::future<void> done = std::async(std::launch::async, operation);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
    // O_RDWR gives the pipe both a reader and a writer, which releases an open waiting for either;
    // done.wait() must return before this end is closed.
    const int otherEnd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    done.wait();
    ::close(otherEnd);
    return false;
}

TEST_F(PosixFileSystemTest, NamedPipeIsRefusedWithoutWaiting)
{
    // Nobody is at the other end of the pipe: an open that waits for one
    // would hang the program.
    const fs::path log = m_dir / "log";
    ASSERT_EQ(0, ::mkfifo(log.c_str(), 0600));

    bool written = true;
    // Because the flag starts at true, the check that follows passes only if the call really
    // returned false.
    EXPECT_TRUE(finishesWithoutWaiting(log, [&] { written = m_files.writeFile(log.string(), "page"); }));
    EXPECT_FALSE(written);
    bool opened = true;
    EXPECT_TRUE(finishesWithoutWaiting(log, [&] { opened = m_files.openForReading(log.string()) != nullptr; }));
    EXPECT_FALSE(opened);
    // The refused calls must leave the pipe in place, still a FIFO.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)));
}

}  // namespace
}  // namespace netclock
