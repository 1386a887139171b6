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
#include <functional>

namespace netclock {
namespace {

namespace fs = std::filesystem;

// Owning by this uid fails the root-only rule while the mode stays that of a root-owned case.
constexpr uid_t kSomeone = 65534;  // nobody

// What a trusted read gives: the time host, or why there are no settings.
std::string trustedRead(const std::string& file)
{
    Settings settings;
    std::vector<std::string> problems;
    std::string why;
    // Passing true makes loadSettings refuse rather than fall back, and the reason lands in why;
    // the "refused: " prefix keeps a refusal apart from any time host in the compared string.
    if (!loadSettings(file, true, settings, problems, &why))
        return "refused: " + why;
    // A trusted load that succeeds reports no problems, since any unusable file would have refused
    // the whole load instead.
    EXPECT_TRUE(problems.empty());
    return settings.timeHost;
}

TEST(SettingsFilePosix, WithARightOnlyRootsFileThatNoOneElseMayWriteCounts)
{
    // Only root may give a file to another uid with chown, so the cases cannot be set up
    // otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    const test::TempDir dir("netclock-settings");
    const std::string file = (dir / "netclock.conf").string();
    test::putContent(file, "time_host = own.example\n");
    // Each refusal of the file itself gives this one message, whether the owner or the mode is at
    // fault.
    const std::string notRoots =
        "refused: " + file + ": not used: it must be owned by root and not writable by group or others";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        std::string read;
    };
    // 0646 has the others-write bit without group-write and 0664 the reverse, so each bit is shown
    // to refuse on its own; 0600 shows that hiding the file from others is no cause for refusal.
    const Case cases[] = {
        {"root's, 0644", 0, 0644, "own.example"},
        {"root's, 0600", 0, 0600, "own.example"},
        {"root's, writable by its group", 0, 0664, notRoots},
        {"root's, writable by all", 0, 0646, notRoots},
        {"another user's, 0644", kSomeone, 0644, notRoots},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The group is set to 0 in every case, so only the owner and the mode vary.
        ASSERT_EQ(0, ::chown(file.c_str(), c.owner, 0));
        ASSERT_EQ(0, ::chmod(file.c_str(), c.mode));
        EXPECT_EQ(c.read, trustedRead(file));
        // Without the right, the owner does not matter.
        Settings settings;
        std::vector<std::string> problems;
        // With trustedOnly false the same file is read whatever its owner or mode; why may be null
        // because loadSettings writes it only when it is given.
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
    // The three links name the real file, a file outside the tree, and the real directory, so a
    // link is refused whether it is the file itself or a directory on its path.
    fs::create_symlink(file, etc / "link.conf");
    fs::create_symlink("/proc/self/cmdline", etc / "cmdline.conf");
    fs::create_symlink(etc / "real", etc / "linked");
    // Only this directory's owner and mode change from case to case; the directories above it keep
    // what they were created with.
    const std::string real = (etc / "real").string();

    struct Case {
        const char* name;
        std::string file;
        mode_t realMode;
        uid_t realOwner;
        std::string read;
    };
    // The 01777 case counts because a sticky directory lets only a file's owner rename or remove
    // that file, so others who may write the directory still cannot replace root's file; a missing
    // file or directory is absence, not refusal, and leaves the built-in time host.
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
    // Restores root's 0755 so the untrusted read below does not depend on which case ran last.
    ASSERT_EQ(0, ::chown(real.c_str(), 0, 0));
    ASSERT_EQ(0, ::chmod(real.c_str(), 0755));

    // Without the right, a link is the caller's own business.
    Settings settings;
    std::vector<std::string> problems;
    // Without the right, loadSettings reads through link.conf and gets the real file's content.
    ASSERT_TRUE(loadSettings((etc / "link.conf").string(), false, settings, problems, nullptr));
    EXPECT_EQ("own.example", settings.timeHost);
}

// With a right, the drop-in directory and each of its files count by the
// main file's rule, and the directory must be root's alone, sticky or not:
// whoever may add a file there chooses the settings. One that does not
// count leaves no settings at all.
TEST(SettingsFilePosix, WithARightTheDropInsCountByTheSameRule)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    const test::TempDir dir("netclock-settings");
    const std::string file = (dir / "netclock.conf").string();
    test::putContent(file, "time_host = own.example\n");
    // The drop-in directory is the main file's path plus ".d", as dropInDirectory builds it.
    const fs::path dropIns = file + ".d";
    const fs::path good = dropIns / "50-good.conf";
    const fs::path elsewhere = dir / "elsewhere.conf";
    test::putContent(elsewhere, "time_host = elsewhere.example\n");
    const fs::path realDirectory = dir / "real.d";
    // Unlike the main-file messages, this one lacks the "refused: " prefix and the path, which
    // each case adds for the file or directory that fails.
    const std::string notRoots = ": not used: it must be owned by root and not writable by group or others";

    struct Case {
        const char* name;
        std::function<void()> arrange;  // after a directory with 50-good.conf, root's, 0755 and 0644
        std::string read;
    };
    // Here 01777 refuses, unlike a sticky directory on the main file's path. The ".conf.off" link
    // never meets the link check because its name lacks the suffix. A subdirectory named ".conf"
    // is listed and then refused by the file read.
    const Case cases[] = {
        {"root's all the way", [] {}, "dropped.example"},
        {"no directory", [&] { fs::remove_all(dropIns); }, "own.example"},
        {"a link to another file, not named .conf, is passed over",
         [&] { fs::create_symlink(elsewhere, dropIns / "60-link.conf.off"); }, "dropped.example"},
        {"the directory writable by its group", [&] { ::chmod(dropIns.c_str(), 0775); },
         "refused: " + dropIns.string() + notRoots},
        {"the directory sticky and open to all", [&] { ::chmod(dropIns.c_str(), 01777); },
         "refused: " + dropIns.string() + notRoots},
        {"the directory another user's", [&] { ASSERT_EQ(0, ::chown(dropIns.c_str(), kSomeone, 0)); },
         "refused: " + dropIns.string() + notRoots},
        {"the directory a link to root's",
         [&] {
             // Moving the directory aside and linking its old name to it leaves a root-owned, 0755
             // target, so only its being a link can refuse it.
             fs::rename(dropIns, realDirectory);
             fs::create_directory_symlink(realDirectory, dropIns);
         },
         "refused: " + dropIns.string() + ": not used: it is a symbolic link or no directory"},
        {"a drop-in writable by its group", [&] { ::chmod(good.c_str(), 0664); },
         "refused: " + good.string() + notRoots},
        {"a drop-in another user's", [&] { ASSERT_EQ(0, ::chown(good.c_str(), kSomeone, 0)); },
         "refused: " + good.string() + notRoots},
        {"a drop-in a link to root's file", [&] { fs::create_symlink(elsewhere, dropIns / "60-link.conf"); },
         "refused: " + (dropIns / "60-link.conf").string() + ": not used: it is a symbolic link"},
        {"a drop-in a directory", [&] { fs::create_directory(dropIns / "60-dir.conf"); },
         "refused: " + (dropIns / "60-dir.conf").string() + ": not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dropIns);  // a link left by the case before goes, not what it names
        // This clears the directory that the link case leaves behind, so every case starts without
        // it.
        fs::remove_all(realDirectory);
        fs::create_directory(dropIns);
        // chmod sets each mode outright, so the process umask cannot make the directory or the
        // drop-in more or less open than the cases expect.
        ASSERT_EQ(0, ::chmod(dropIns.c_str(), 0755));
        test::putContent(good, "time_host = dropped.example\n");
        ASSERT_EQ(0, ::chmod(good.c_str(), 0644));
        c.arrange();
        // The main file says own.example and a counted drop-in overrides it with dropped.example,
        // so the host that is read shows whether the drop-ins were read.
        EXPECT_EQ(c.read, trustedRead(file));
    }
}

}  // namespace
}  // namespace netclock
