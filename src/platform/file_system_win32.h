#pragma once

#include "core/file_system.h"

#include <string>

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

    // Where `log` goes: beside the program, on Windows wherever it is
    // installed (see the README).
    static Win32FileSystem forLog(bool /*gainedRights*/) { return ofExecutable(); }

    bool hasDirectory() const { return m_directory != nullptr; }

    std::unique_ptr<LineReader> storeAndReadBack(const std::string& name, std::string_view bytes) override;

private:
    void* m_directory = nullptr;  // a HANDLE
};

// The directory that holds the running executable, in UTF-8, without a
// trailing separator.
std::string executableDirectory();

}  // namespace netclock
