#pragma once

#include "settings/settings.h"

#include <optional>
#include <string>
#include <vector>

namespace netclock {

// Where the settings come from, for a process that holds no right beyond
// its caller's: the file NETCLOCK_CONFIG names, if set, else the machine's
// settings file (`machineFile`). A process that holds a right its caller
// lacks never looks at the environment and uses `machineFile`.
inline constexpr char kSettingsFileVariable[] = "NETCLOCK_CONFIG";

// The machine's settings file: on Linux the one this build names
// (/etc/netclock/netclock.conf for a package), on Windows
// %ProgramData%\netclock\netclock.conf.
std::string machineSettingsFile();

// True where users besides the administrators may create files where the
// machine's settings file belongs (Windows' %ProgramData%): there it counts
// only by the rule of `trustedOnly` below, whoever reads it.
bool machineSettingsFileNeedsTrust();

// The settings file a program reads, and whether only a trusted one counts
// (see loadSettings()): the file NETCLOCK_CONFIG names, read as any file of
// the caller's, unless `holdsGainedRight`; else the machine's, trusted
// only when the program holds a gained right or the system needs it.
struct SettingsFileChoice {
    std::string path;
    bool trustedOnly = false;
};
SettingsFileChoice chooseSettingsFile(bool holdsGainedRight);

// Reads the settings in the file at `path` over builtInSettings() into
// `settings`. (The platform reads the file: platform/settings_file_*.cpp.)
// A file that does not exist leaves the defaults, without a problem. With
// `trustedOnly`, only a file that no one but the system's administrators
// may change counts (as sudo does with sudoers): a program that holds a
// right its caller lacks must not take its settings from a file the caller
// can change. On Linux that is a regular file owned by root that neither
// its group nor others may write, reached from / through directories of
// the same kind (a sticky one such as /tmp counts) and no symbolic link; on
// Windows a file owned by the Administrators group, SYSTEM or
// TrustedInstaller that grants no one else a right to change it.
//
// A file that exists but cannot be used (not trusted, not readable, too
// large, not a regular file): with `trustedOnly`, false, and `why` names the
// file and says why: a program that holds the right then syncs nothing
// rather than use the built-in settings in place of the administrator's.
// Without it, true with the built-in settings and a problem. Every reason a
// line does not count is added to `problems`, naming the file and the line.
//
// Then the drop-ins: the files of the directory dropInDirectory(path)
// whose names end in ".conf", in bytewise order of their names, each read
// over the ones before (a later file's key replaces an earlier one's),
// whether the main file exists or not. The directory and each of them
// count by the same rule as the main file; one that does not exist is no
// problem. `origins` (when given) says which file gave each value.
bool loadSettings(const std::string& path, bool trustedOnly, Settings& settings, std::vector<std::string>& problems,
                  std::string* why, SettingsOrigins* origins = nullptr);

// The drop-in directory of the settings file `settingsFile`: beside it,
// its name and ".d" (/etc/netclock/netclock.conf.d).
std::string dropInDirectory(const std::string& settingsFile);
inline constexpr char kDropInSuffix[] = ".conf";

// The settings a window shows its pages from: those netclock-sync told
// (`told`), else the settings file this caller reads, by the rules above;
// the problems with that file are written on standard error.
Settings windowSettings(const std::optional<Settings>& told);

}  // namespace netclock
