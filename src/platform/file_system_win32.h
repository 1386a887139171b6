#pragma once

#include "core/file_system.h"

#include <string>
#include <vector>

namespace netclock {

// FileSystem on Windows, in a directory held open from the start, shared
// for reading and writing but not for deleting: while the program runs,
// the directory cannot be renamed or replaced by a junction, and its file
// is opened from the held directory, not by a path.
//
// As on POSIX systems it is careful about the file it writes: never through
// a reparse point (a symbolic link or a junction), only a plain file with
// one name. A refused file is left exactly as it was.
class Win32FileSystem final : public FileSystem {
public:
    // Holds `directory` (UTF-8) open; with a path that is not a directory,
    // nothing is stored.
    explicit Win32FileSystem(const std::string& directory);
    ~Win32FileSystem() override;
    Win32FileSystem(const Win32FileSystem&) = delete;
    Win32FileSystem& operator=(const Win32FileSystem&) = delete;

    // The directory that holds the running executable.
    static Win32FileSystem ofExecutable();

    // The directory `log` goes to (see chooseLogPlace), held open; a
    // missing directory below its base is made, never through a reparse
    // point. No directory when that fails. Windows has no gained rights:
    // the program runs with its caller's, so `gainedRights` changes nothing.
    static Win32FileSystem forLog(bool gainedRights);

    // `base`, opened as it is named, then each of `below` in turn inside it
    // (opened from the one above, not by a path), made where missing; none
    // of them may be a reparse point. No directory when any step fails.
    static Win32FileSystem openMakingBelow(const std::string& base, const std::vector<std::string>& below);

    bool hasDirectory() const { return m_directory != nullptr; }

    std::unique_ptr<LineReader> storeAndReadBack(const std::string& name, std::string_view bytes) override;

private:
    struct Held {};
    Win32FileSystem(void* directory, Held) : m_directory(directory) {}

    void* m_directory = nullptr;  // a HANDLE
};

// What decides where `log` goes (paths in UTF-8, as the system names them).
struct Win32LogPlaceFacts {
    std::string executableDirectory;               // as executableDirectory() gives it
    std::vector<std::string> programFilesFolders;  // the Program Files known folders; "" for one unknown
    std::string localAppData;                      // the user's LocalAppData known folder; "" when unknown
};

// Where `log` goes. A copy run from anywhere but Program Files (a build
// tree, a portable copy in a folder of its user's) keeps it beside itself.
// The installed program, whose folder under Program Files only
// administrators may change, keeps it in the running user's
// %LOCALAPPDATA%\netclock; with no such folder known, nowhere (the page
// stays in memory). Program Files is named by the machine (HKLM), not by
// the user, so no user can make a copy of theirs count as installed.
struct Win32LogPlace {
    bool besideProgram = true;
    std::string base;                // an existing directory, taken as it is named
    std::vector<std::string> below;  // made inside it where missing
};
Win32LogPlace chooseLogPlace(const Win32LogPlaceFacts& facts);

// Whether `path` is `folder` or lies below it: whole names compared, case
// ignored as the file system ignores it, '/' and '\\' alike.
bool isAtOrBelow(const std::string& path, const std::string& folder);

// The directory that holds the running executable, in UTF-8, without a
// trailing separator.
std::string executableDirectory();

}  // namespace netclock
