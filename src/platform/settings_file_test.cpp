// The settings file as the platform reads it, on every system: what is in
// it counts, a missing file leaves the defaults, and what is no settings
// file is said so.
#include "platform/settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace netclock {
namespace {

namespace fs = std::filesystem;

// A settings file on disk, in a directory of its own.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { test::putContent(m_file, "time_host = own.example\n"); }

    // Read as a program without a right reads it: whatever it finds, it
    // goes on, with the built-in settings where the file does not serve.
    Settings load(std::vector<std::string>& problems)
    {
        Settings settings;
        EXPECT_TRUE(loadSettings(m_file, false, settings, problems, nullptr));
        return settings;
    }

    test::TempDir m_dir{"netclock-settings"};
    const std::string m_file = (m_dir / "netclock.conf").string();
};

TEST_F(SettingsFile, ReadFromDiskWithoutFurtherRule)
{
    std::vector<std::string> problems;
    EXPECT_EQ("own.example", load(problems).timeHost);
    EXPECT_TRUE(problems.empty());

    fs::remove(m_file);
    EXPECT_EQ(builtInSettings(), load(problems));
    EXPECT_TRUE(problems.empty()) << "no file, no problem: the built-in settings count";

    fs::create_directory(m_file);
    EXPECT_EQ(builtInSettings(), load(problems));
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ(m_file + ": not a regular file; the built-in settings count", problems.front());
}

TEST_F(SettingsFile, TooLargeIsNoSettingsFile)
{
    std::ofstream(m_file) << "# " << std::string(70 * 1024, 'x') << "\ntime_host = own.example\n";
    std::vector<std::string> problems;
    EXPECT_EQ(builtInSettings(), load(problems));
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems.front().find("larger than 64 KiB"));
}

}  // namespace
}  // namespace netclock
