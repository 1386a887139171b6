// Who may have written the settings file that a program holding a right
// its caller lacks reads: root only, and only root on the whole way from /.
// Where such a file exists but cannot be used, there are no settings at all
// rather than the built-in ones.
#include "platform/settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace netclock {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kSomeone = 65534;  // nobody

// What a trusted read gives: the time host, or why there are no settings.
std::string trustedRead(const std::string& file)
{
    Settings settings;
    std::vector<std::string> problems;
    std::string why;
    if (!loadSettings(file, true, settings, problems, &why))
        return "refused: " + why;
    EXPECT_TRUE(problems.empty());
    return settings.timeHost;
}

TEST(SettingsFilePosix, WithARightOnlyRootsFileThatNoOneElseMayWriteCounts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    const test::TempDir dir("netclock-settings");
    const std::string file = (dir / "netclock.conf").string();
    test::putContent(file, "time_host = own.example\n");
    const std::string notRoots =
        "refused: " + file + ": not used: it must be owned by root and not writable by group or others";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        std::string read;
    };
    const Case cases[] = {
        {"root's, 0644", 0, 0644, "own.example"},
        {"root's, 0600", 0, 0600, "own.example"},
        {"root's, writable by its group", 0, 0664, notRoots},
        {"root's, writable by all", 0, 0646, notRoots},
        {"another user's, 0644", kSomeone, 0644, notRoots},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, ::chown(file.c_str(), c.owner, 0));
        ASSERT_EQ(0, ::chmod(file.c_str(), c.mode));
        EXPECT_EQ(c.read, trustedRead(file));
        // Without the right, the owner does not matter.
        Settings settings;
        std::vector<std::string> problems;
        ASSERT_TRUE(loadSettings(file, false, settings, problems, nullptr));
        EXPECT_EQ("own.example", settings.timeHost);
    }
}

TEST(SettingsFilePosix, WithARightEveryDirectoryOnTheWayCountsAndNoLinkIsFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a directory's owner needs root";
    const test::TempDir dir("netclock-settings");
    const fs::path etc = dir / "etc";
    fs::create_directories(etc / "real");
    const std::string file = (etc / "real" / "netclock.conf").string();
    test::putContent(file, "time_host = own.example\n");
    fs::create_symlink(file, etc / "link.conf");
    fs::create_symlink("/proc/self/cmdline", etc / "cmdline.conf");
    fs::create_symlink(etc / "real", etc / "linked");
    const std::string real = (etc / "real").string();

    struct Case {
        const char* name;
        std::string file;
        mode_t realMode;
        uid_t realOwner;
        std::string read;
    };
    const Case cases[] = {
        {"root's all the way", file, 0755, 0, "own.example"},
        {"a sticky directory open to all, as /tmp", file, 01777, 0, "own.example"},
        {"a directory its group may write", file, 0775, 0,
         "refused: " + file + ": not used: a directory on its path, " + real + ", is not root's, or others may write it"},
        {"a directory another user owns", file, 0755, kSomeone,
         "refused: " + file + ": not used: a directory on its path, " + real + ", is not root's, or others may write it"},
        {"the file a link to root's file", (etc / "link.conf").string(), 0755, 0,
         "refused: " + (etc / "link.conf").string() + ": not used: it is a symbolic link"},
        {"the file a link to /proc/self/cmdline", (etc / "cmdline.conf").string(), 0755, 0,
         "refused: " + (etc / "cmdline.conf").string() + ": not used: it is a symbolic link"},
        {"a directory a link", (etc / "linked" / "netclock.conf").string(), 0755, 0,
         "refused: " + (etc / "linked" / "netclock.conf").string() + ": not used: " + (etc / "linked").string() +
             " on its path is a symbolic link or no directory"},
        {"no such file", (etc / "real" / "none.conf").string(), 0755, 0, builtInSettings().timeHost},
        {"no such directory", (etc / "none" / "netclock.conf").string(), 0755, 0, builtInSettings().timeHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, ::chown(real.c_str(), c.realOwner, 0));
        ASSERT_EQ(0, ::chmod(real.c_str(), c.realMode));
        EXPECT_EQ(c.read, trustedRead(c.file));
    }
    ASSERT_EQ(0, ::chown(real.c_str(), 0, 0));
    ASSERT_EQ(0, ::chmod(real.c_str(), 0755));

    // Without the right, a link is the caller's own business.
    Settings settings;
    std::vector<std::string> problems;
    ASSERT_TRUE(loadSettings((etc / "link.conf").string(), false, settings, problems, nullptr));
    EXPECT_EQ("own.example", settings.timeHost);
}

}  // namespace
}  // namespace netclock
