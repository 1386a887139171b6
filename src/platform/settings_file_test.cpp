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

// The drop-ins beside the main file: read after it, by name, each over the
// ones before; only names ending in ".conf"; whether or not there is a
// main file.
TEST_F(SettingsFile, DropInsComeAfterTheFileInNameOrder)
{
    const fs::path dropIns = m_file + ".d";
    fs::create_directory(dropIns);
    test::putContent(dropIns / "20-late.conf", "search_host = late.example\nprecise = yes\n");
    test::putContent(dropIns / "10-early.conf", "search_host = early.example\ntime_host = early.example\n");
    test::putContent(dropIns / "30-off.conf.disabled", "time_host = disabled.example\n");
    test::putContent(dropIns / "README", "not a settings file\n");
    // Bytewise: "Z" before "a".
    test::putContent(dropIns / "Z-upper.conf", "calendar_host = upper.example\n");
    test::putContent(dropIns / "a-lower.conf", "calendar_host = lower.example\n");

    Settings settings;
    std::vector<std::string> problems;
    SettingsOrigins origins;
    ASSERT_TRUE(loadSettings(m_file, false, settings, problems, nullptr, &origins));
    EXPECT_EQ(std::vector<std::string>{}, problems);
    EXPECT_EQ("early.example", settings.timeHost);
    EXPECT_EQ("late.example", settings.searchHost);
    EXPECT_EQ("lower.example", settings.calendarHost);
    EXPECT_TRUE(settings.precise);
    const SettingsOrigins expected = {
        {"time_host", (dropIns / "10-early.conf").string()},
        {"search_host", (dropIns / "20-late.conf").string()},
        {"precise", (dropIns / "20-late.conf").string()},
        {"calendar_host", (dropIns / "a-lower.conf").string()},
    };
    EXPECT_EQ(expected, origins);

    // Without the main file, the drop-ins still count.
    fs::remove(m_file);
    ASSERT_TRUE(loadSettings(m_file, false, settings, problems, nullptr, &origins));
    EXPECT_EQ("early.example", settings.timeHost);
    EXPECT_EQ(std::vector<std::string>{}, problems);
}

// Without a right, a drop-in that cannot be read is passed over with a
// problem, and the rest count.
TEST_F(SettingsFile, AnUnreadableDropInIsPassedOver)
{
    const fs::path dropIns = m_file + ".d";
    fs::create_directory(dropIns);
    fs::create_directory(dropIns / "10-dir.conf");
    test::putContent(dropIns / "20-bad.conf", "precise = maybe\n");
    test::putContent(dropIns / "30-good.conf", "search_host = good.example\n");
    Settings settings;
    std::vector<std::string> problems;
    ASSERT_TRUE(loadSettings(m_file, false, settings, problems, nullptr));
    EXPECT_EQ("own.example", settings.timeHost);
    EXPECT_EQ("good.example", settings.searchHost);
    const std::vector<std::string> expected = {
        (dropIns / "10-dir.conf").string() + ": not a regular file; it is not read",
        (dropIns / "20-bad.conf").string() + ":1: precise is yes or no, not \"maybe\"; it keeps its default, no",
    };
    EXPECT_EQ(expected, problems);

    // A file where the directory belongs: the main file alone counts.
    fs::remove_all(dropIns);
    test::putContent(dropIns, "time_host = nothing.example\n");
    problems.clear();
    ASSERT_TRUE(loadSettings(m_file, false, settings, problems, nullptr));
    EXPECT_EQ("own.example", settings.timeHost);
    EXPECT_EQ(std::vector<std::string>{dropIns.string() + ": not a directory; its files are not read"}, problems);
}

}  // namespace
}  // namespace netclock
