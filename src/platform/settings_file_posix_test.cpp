// Who may have written the settings file that a program holding a right
// its caller lacks reads: root only.
#include "settings/settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace netclock {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFilePosix, WithARightOnlyRootsFileThatNoOneElseMayWriteCounts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    const test::TempDir dir("netclock-settings");
    const std::string file = (dir / "netclock.conf").string();
    test::putContent(file, "time_host = own.example\n");
    auto load = [&file](bool trustedOnly, std::vector<std::string>& problems) {
        return loadSettings(file, trustedOnly, problems);
    };
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool counts;
    };
    const uid_t someone = 65534;  // nobody
    const Case cases[] = {
        {"root's, 0644", 0, 0644, true},
        {"root's, 0600", 0, 0600, true},
        {"root's, writable by its group", 0, 0664, false},
        {"root's, writable by all", 0, 0646, false},
        {"another user's, 0644", someone, 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, ::chown(file.c_str(), c.owner, 0));
        ASSERT_EQ(0, ::chmod(file.c_str(), c.mode));
        std::vector<std::string> problems;
        EXPECT_EQ(c.counts ? "own.example" : builtInSettings().timeHost, load(true, problems).timeHost);
        if (c.counts) {
            EXPECT_TRUE(problems.empty());
        } else {
            ASSERT_EQ(1u, problems.size());
            EXPECT_EQ(file + ": not used: it must be owned by root and not writable by group or others; the "
                             "built-in settings count",
                      problems.front());
        }
        // Without the right, the owner does not matter.
        problems.clear();
        EXPECT_EQ("own.example", load(false, problems).timeHost);
    }

    // A symbolic link counts for the file it leads to.
    const std::string link = (dir / "link.conf").string();
    fs::create_symlink(file, link);
    ASSERT_EQ(0, ::chown(file.c_str(), someone, 0));
    std::vector<std::string> problems;
    EXPECT_EQ(builtInSettings(), loadSettings(link, true, problems));
    ASSERT_EQ(0, ::chown(file.c_str(), 0, 0));
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    problems.clear();
    EXPECT_EQ("own.example", loadSettings(link, true, problems).timeHost);
}

}  // namespace
}  // namespace netclock
