// Who may have written the settings file that netclock-sync reads on
// Windows: only administrators (the Administrators group, SYSTEM or
// TrustedInstaller) may change it, as its owner and access list say.
#include "platform/settings_file_trust.h"
#include "platform/settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

namespace netclock {
namespace {

constexpr unsigned long kRead = FILE_GENERIC_READ;
constexpr unsigned long kFull = FILE_ALL_ACCESS;

AccessEntry allow(bool trusted, unsigned long mask, bool inheritOnly = false)
{
    return {true, inheritOnly, trusted, mask};
}

AccessEntry deny(unsigned long mask)
{
    return {false, false, false, mask};
}

TEST(SettingsFileTrust, OnlyFilesNoOneButAdministratorsMayChangeAreTrusted)
{
    struct Case {
        const char* name;
        FileSecurity security;
        bool trusted;
    };
    const Case cases[] = {
        // As an installer leaves it under ProgramData: full control for the
        // administrators, read for users.
        {"administrators' file, users read", {true, true, {allow(true, kFull), allow(false, kRead)}}, true},
        {"administrators' file, no one else listed", {true, true, {allow(true, kFull)}}, true},
        {"owned by someone else", {false, true, {allow(true, kFull), allow(false, kRead)}}, false},
        {"no access list at all (everyone may do anything)", {true, false, {}}, false},
        {"users may write", {true, true, {allow(true, kFull), allow(false, kRead | FILE_WRITE_DATA)}}, false},
        {"users may append", {true, true, {allow(false, FILE_APPEND_DATA)}}, false},
        {"users may delete it", {true, true, {allow(false, DELETE)}}, false},
        {"users may change its access list", {true, true, {allow(false, WRITE_DAC)}}, false},
        {"users may take it over", {true, true, {allow(false, WRITE_OWNER)}}, false},
        {"generic write for users", {true, true, {allow(false, GENERIC_WRITE)}}, false},
        {"generic all for users", {true, true, {allow(false, GENERIC_ALL)}}, false},
        // What only applies to files created below does not apply to it.
        {"inherit-only write for users", {true, true, {allow(true, kFull), allow(false, kFull, true)}}, true},
        // A denial does not make up for a grant elsewhere: a group's grant
        // can reach someone the denial does not name.
        {"users may write, one user denied", {true, true, {deny(kFull), allow(false, FILE_WRITE_DATA)}}, false},
        {"a denial alone", {true, true, {deny(kFull), allow(true, kFull)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.trusted, onlyAdministratorsMayChange(c.security));
    }
}

TEST(SettingsFileWin32, MachineFileIsUnderProgramData)
{
    const char* programData = std::getenv("ProgramData");
    ASSERT_NE(nullptr, programData);
    EXPECT_EQ(std::string(programData) + "\\netclock\\netclock.conf", machineSettingsFile());
    EXPECT_TRUE(machineSettingsFileNeedsTrust());
}

// A file the test writes is its user's: read for netclock-sync's own use it
// counts, but never where only an administrators' file may.
TEST(SettingsFileWin32, AFileOfTheUserIsNotTrusted)
{
    const test::TempDir dir("netclock-settings");
    const std::string file = (dir / "netclock.conf").string();
    test::putContent(file, "time_host = own.example\n");

    std::vector<std::string> problems;
    Settings settings;
    ASSERT_TRUE(loadSettings(file, false, settings, problems, nullptr));
    EXPECT_EQ("own.example", settings.timeHost);
    EXPECT_TRUE(problems.empty());

    std::string why;
    if (loadSettings(file, true, settings, problems, &why) && settings.timeHost == "own.example")
        GTEST_SKIP() << "this system reports the test's own file as the administrators' (Wine does for a user in "
                        "the Administrators group)";
    EXPECT_EQ(file + ": not used: it must be owned by the Administrators group or SYSTEM, and no one else may change "
                     "it",
              why)
        << "where only the administrators' file counts, a file that does not is no sync, never the built-in settings";
    EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace netclock
