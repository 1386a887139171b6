#include "platform/file_system_posix.h"

#include "support/file_system_contract.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::FileSystemContract;
using test::openDescriptors;
using test::putContent;

// The store and read-back every FileSystem passes, on this one.
INSTANTIATE_TEST_SUITE_P(Posix, FileSystemContract,
                         ::testing::Values(test::FileSystemFactory{"PosixFileSystem", [](const std::string& directory) {
                             return std::make_unique<PosixFileSystem>(directory);
                         }}));

class PosixFileSystemTest : public ::testing::Test {
protected:
    std::unique_ptr<LineReader> store(std::string_view bytes) { return m_files.storeAndReadBack("log", bytes); }

    test::TempDir m_scratch{"netclock-fs"};
    const fs::path& m_dir = m_scratch.path();
    PosixFileSystem m_files{m_scratch.string()};
};

TEST_F(PosixFileSystemTest, ExecutableDirectoryHoldsTheRunningProgram)
{
    const std::string directory = executableDirectory();
    EXPECT_EQ(fs::canonical(TEST_EXECUTABLE_DIR).string(), directory);
    EXPECT_NE('/', directory.back());
    EXPECT_TRUE(PosixFileSystem::ofExecutable().hasDirectory());
}

TEST_F(PosixFileSystemTest, TheFileClosesWithItsReader)
{
    const std::size_t before = openDescriptors();
    {
        const auto reader = store("a\nb\n");
        ASSERT_NE(nullptr, reader);
        reader->readLine();
        EXPECT_EQ(before + 1, openDescriptors());
    }
    EXPECT_EQ(before, openDescriptors());

    fs::remove(m_dir / "log");
    fs::create_directory(m_dir / "log");
    EXPECT_EQ(nullptr, store("x"));
    EXPECT_EQ(before, openDescriptors());
}

TEST_F(PosixFileSystemTest, ReadsBackWhatItStoredWhateverIsPutAtTheNameMeanwhile)
{
    const auto reader = store("<p>stored</p>\n");
    ASSERT_NE(nullptr, reader);
    putContent(m_dir / "other", "<p>put in its place</p>\n");
    fs::rename(m_dir / "other", m_dir / "log");
    EXPECT_EQ(std::vector<std::string>{"<p>stored</p>"}, test::allLines(*reader));
}

TEST_F(PosixFileSystemTest, KeepsTheDirectoryItWasGiven)
{
    // The directory renamed and a symbolic link to another put in its
    // place: the file still goes where the directory went.
    const fs::path moved = m_dir.string() + "-moved";
    const fs::path elsewhere = m_dir.string() + "-elsewhere";
    fs::create_directory(elsewhere);
    fs::rename(m_dir, moved);
    fs::create_directory_symlink(elsewhere, m_dir);

    EXPECT_NE(nullptr, store("page\n"));
    EXPECT_EQ("page\n", contentOf(moved / "log"));
    EXPECT_FALSE(fs::exists(elsewhere / "log"));

    fs::remove(m_dir);
    fs::rename(moved, m_dir);
    fs::remove_all(elsewhere);
}

TEST_F(PosixFileSystemTest, WithoutADirectoryNothingIsStored)
{
    for (const std::string& directory : {std::string(), (m_dir / "absent").string(), (m_dir / "file").string()}) {
        SCOPED_TRACE(directory);
        putContent(m_dir / "file", "not a directory");
        PosixFileSystem files(directory);
        EXPECT_FALSE(files.hasDirectory());
        EXPECT_EQ(nullptr, files.storeAndReadBack("log", "page"));
    }
}

// What may stand where the file is expected; none of it is a file that may
// be written, and none of it may change.
TEST_F(PosixFileSystemTest, OnlyAPlainFileIsWritten)
{
    const fs::path victim = m_dir / "victim";
    const fs::path log = m_dir / "log";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"symbolic link to a file", [&] { fs::create_symlink(victim, log); }},
        {"symbolic link to nowhere", [&] { fs::create_symlink(m_dir / "nowhere", log); }},
        {"directory", [&] { fs::create_directory(log); }},
        {"second hard link of a file", [&] { fs::create_hard_link(victim, log); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(log);
        fs::remove(m_dir / "nowhere");
        putContent(victim, "victim\nbytes\n");
        c.arrange();
        const fs::file_status before = fs::symlink_status(log);

        EXPECT_EQ(nullptr, store("page"));

        EXPECT_EQ("victim\nbytes\n", contentOf(victim));
        EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
        EXPECT_EQ(before.type(), fs::symlink_status(log).type());
    }
}

// Runs `operation` on the named pipe at `path`. Should it wait in open() for
// the other end, opens that end from here to free it; false then.
bool finishesWithoutWaiting(const fs::path& path, const std::function<void()>& operation)
{
    std::future<void> done = std::async(std::launch::async, operation);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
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

    bool stored = true;
    EXPECT_TRUE(finishesWithoutWaiting(log, [&] { stored = store("page") != nullptr; }));
    EXPECT_FALSE(stored);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)));
}

}  // namespace
}  // namespace netclock
