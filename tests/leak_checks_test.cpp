// The checks other tests lean on to see what a test left behind: a scratch
// directory that is not removed, a descriptor left open, a child left
// running or unreaped. Each must see the fault it is there for.
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/without_file_override.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace netclock {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, GoesWithAllItHoldsEvenWhereATestTookTheRightsAway)
{
    // Made and removed in a child without root's power over permissions,
    // as an ordinary user runs the tests: read-only and closed directories
    // inside, and a link out of the tree that must be left alone.
    const test::TempDir outside("netclock-outside");
    test::putContent(outside / "kept", "kept");
    const std::optional<std::string> made = test::runWithoutFileOverride([&outside] {
        std::string path;
        {
            const test::TempDir dir("netclock-temp-dir");
            path = dir.string();
            fs::create_directories(dir / "a" / "b");
            test::putContent(dir / "a" / "b" / "file", "bytes");
            fs::create_directory_symlink(outside.path(), dir / "a" / "out");
            fs::permissions(dir / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
            fs::permissions(dir / "a", fs::perms::none);
            fs::permissions(dir.path(), fs::perms::owner_read);
        }
        return path;
    });
    ASSERT_TRUE(made.has_value());
    ASSERT_FALSE(made->empty());
    EXPECT_FALSE(fs::exists(*made));
    EXPECT_EQ("kept", test::contentOf(outside / "kept"));
    EXPECT_EQ(fs::perms::owner_all, fs::status(outside.path()).permissions() & fs::perms::owner_all);
}

TEST(TempDir, ContentIsReadAndWrittenByteForByte)
{
    const test::TempDir dir("netclock-temp-dir");
    const std::string bytes("a\0b\r\n\xFF", 6);
    test::putContent(dir / "f", "a longer content than the next one");
    test::putContent(dir / "f", bytes);
    EXPECT_EQ(bytes, test::contentOf(dir / "f"));
    EXPECT_EQ("", test::contentOf(dir / "missing"));
}

TEST(ProcessState, CountsEachOpenDescriptor)
{
    const std::size_t before = test::openDescriptors();
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(before + 1, test::openDescriptors());
    ::close(fd);
    EXPECT_EQ(before, test::openDescriptors());
}

TEST(ProcessState, SeesAChildRunningOrEndedButNotReaped)
{
    ASSERT_FALSE(test::hasUnwaitedChild());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE(test::hasUnwaitedChild()) << "running";
    ::kill(child, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
    EXPECT_TRUE(test::hasUnwaitedChild()) << "ended, not reaped";
    ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
    EXPECT_FALSE(test::hasUnwaitedChild()) << "reaped";
}

TEST(ProcessState, ReadsCapabilitySetsAndCountsWhatIsMissingAsHeld)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> status;
        bool mayHold;
    };
    const Case cases[] = {
        {"in the bounding set only", {{"CapEff", "0000000000000000"}, {"CapBnd", "0000000002000000"}}, true},
        {"in no set", {{"CapEff", "0000000000000000"}, {"CapBnd", "000001fffdffffff"}}, false},
        {"a set missing", {{"CapEff", "0000000000000000"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mayHold, test::mayHoldCapability(c.status, test::kClockRight, {"CapEff", "CapBnd"}));
    }
    const auto own = test::processStatus();
    EXPECT_EQ(std::to_string(::getpid()), own.at("Pid"));
    EXPECT_GT(test::statusKib(own, "VmRSS"), 0);
    EXPECT_EQ(-1, test::statusKib(own, "NoSuchField"));
    EXPECT_TRUE(test::processStatus(-1).empty());
}

}  // namespace
}  // namespace netclock
