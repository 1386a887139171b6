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

// Where `log` goes: beside a program run from anywhere but the install
// directory; for the installed one, a state directory chosen by who runs it,
// from the environment only without a gained right.
TEST(LogPlace, BesideTheProgramUnlessItRunsFromTheInstallDirectory)
{
    struct Case {
        const char* name;
        std::string exeDir;
        unsigned uid;
        const char* stateDirectory;
        const char* xdgStateHome;
        const char* home;
        bool gained;
        bool beside;
        std::string base;
        std::vector<std::string> below;
    };
    const std::vector<std::string> userState{".local", "state", "netclock"};
    const Case cases[] = {
        {"build tree, root", "/root/netclock/build/bin", 0, nullptr, nullptr, "/root", false, true, "", {}},
        {"portable copy, user", "/home/alice/bin", 1000, "/x", "/y", "/z", true, true, "", {}},
        {"installed, root", "/usr/bin", 0, nullptr, "/root/.state", "/root", false, false, "/var/lib", {"netclock"}},
        {"installed, service with a state directory", "/usr/bin", 61000, "/var/lib/netclock", nullptr, nullptr,
         false, false, "/var/lib/netclock", {}},
        {"installed, user with XDG_STATE_HOME", "/usr/bin", 1000, nullptr, "/home/alice/st", "/home/alice", false,
         false, "/home/alice/st", {"netclock"}},
        {"installed, user with HOME", "/usr/bin", 1000, nullptr, nullptr, "/home/alice2", false, false,
         "/home/alice2", userState},
        {"installed, user without HOME", "/usr/bin", 1000, nullptr, nullptr, nullptr, false, false, "/home/alice",
         userState},
        {"installed, relative XDG_STATE_HOME", "/usr/bin", 1000, nullptr, "st", "/home/alice2", false, false,
         "/home/alice2", userState},
        {"gained right: the environment does not count", "/usr/bin", 1000, "/tmp/s", "/tmp/x", "/tmp/h", true,
         false, "/home/alice", userState},
        {"gained right, root's environment", "/usr/bin", 0, "/tmp/s", nullptr, nullptr, true, false, "/var/lib",
         {"netclock"}},
        {"gained right, a user whose home is /", "/usr/bin", 61000, "/tmp/s", nullptr, nullptr, true, false,
         "/var/lib/netclock", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPlaceFacts facts;
        facts.executableDirectory = c.exeDir;
        facts.installBindir = "/usr/bin";
        facts.realUid = c.uid;
        facts.passwdHome = c.uid == 0 ? "/root" : c.uid == 61000 ? "/" : "/home/alice";
        facts.stateDirectory = c.stateDirectory;
        facts.xdgStateHome = c.xdgStateHome;
        facts.home = c.home;
        const LogPlace place = chooseLogPlace(facts, c.gained);
        EXPECT_EQ(c.beside, place.besideProgram);
        EXPECT_EQ(c.base, place.base);
        EXPECT_EQ(c.below, place.below);
    }

    // No home in the user database, and none to take from the environment:
    // nowhere (the page stays in memory).
    LogPlaceFacts homeless;
    homeless.executableDirectory = homeless.installBindir = "/usr/bin";
    homeless.realUid = 1000;
    EXPECT_EQ("", chooseLogPlace(homeless, true).base);
    EXPECT_FALSE(PosixFileSystem::openMakingBelow("", {}, 0700).hasDirectory());
}

TEST(LogPlace, StateDirectoriesAreMadeButNeverThroughALink)
{
    test::TempDir scratch("netclock-state");
    const fs::path home = scratch / "home";
    fs::create_directory(home);

    // Made where missing, with the mode asked for, and `log` written there.
    {
        PosixFileSystem files = PosixFileSystem::openMakingBelow(home.string(), {".local", "state", "netclock"}, 0700);
        ASSERT_TRUE(files.hasDirectory());
        EXPECT_EQ(fs::perms::owner_all, fs::status(home / ".local/state/netclock").permissions() & fs::perms::all);
        ASSERT_NE(nullptr, files.storeAndReadBack("log", "page\n"));
        EXPECT_EQ("page\n", contentOf(home / ".local/state/netclock/log"));
    }
    // Found when there already.
    EXPECT_TRUE(PosixFileSystem::openMakingBelow(home.string(), {".local", "state", "netclock"}, 0700).hasDirectory());

    // A symbolic link at any step below the base is refused, whether it
    // leads to a directory or nowhere, and nothing is made at its target.
    const fs::path elsewhere = scratch / "elsewhere";
    fs::create_directory(elsewhere);
    for (const char* linked : {".local", ".local/state", ".local/state/netclock"}) {
        SCOPED_TRACE(linked);
        const fs::path other = scratch / "other";
        fs::remove_all(other);
        fs::remove_all(home / ".local");
        fs::create_directories(home / linked);
        fs::remove(home / linked);
        fs::create_directory_symlink(elsewhere, home / linked);
        EXPECT_FALSE(
            PosixFileSystem::openMakingBelow(home.string(), {".local", "state", "netclock"}, 0700).hasDirectory());
        fs::remove(home / linked);
        fs::create_symlink(other, home / linked);  // dangling
        EXPECT_FALSE(
            PosixFileSystem::openMakingBelow(home.string(), {".local", "state", "netclock"}, 0700).hasDirectory());
        EXPECT_FALSE(fs::exists(other));
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }

    // Names that would step elsewhere are refused.
    for (const std::string name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(PosixFileSystem::openMakingBelow(home.string(), {name}, 0700).hasDirectory()) << name;
}

}  // namespace
}  // namespace netclock
