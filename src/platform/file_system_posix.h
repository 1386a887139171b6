#pragma once

#include "core/file_system.h"

#include <string>

namespace netclock {

// FileSystem on POSIX file descriptors, in a directory held open from the
// start: renaming the directory, or putting a symbolic link in its place,
// changes nothing for the files written afterwards.
//
// The file it writes lies in the program's own directory, so it is careful
// about what it opens: it never follows a symbolic link, and it only ever
// writes to and reads from a regular file with one name. A file with more
// than one hard link is refused, since writing it would change another
// name's file too. A refused file is left exactly as it was.
class PosixFileSystem final : public FileSystem {
public:
    // Holds `directory` open. With an empty path, or one that cannot be
    // opened as a directory, there is no directory: nothing is stored.
    explicit PosixFileSystem(const std::string& directory);
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    // The directory that holds the running executable, held open; no
    // directory when it cannot be told which directory that is (its path
    // no longer leads to this very executable, for one).
    static PosixFileSystem ofExecutable();

    // False when there is no directory.
    bool hasDirectory() const { return m_directory >= 0; }

    // nullptr, and the file untouched, when `name` is a symbolic link, a
    // directory, any other non-regular file or a file with several hard
    // links; nullptr also when the file could not be created or written in
    // full. A read error ends the reader's file early.
    std::unique_ptr<LineReader> storeAndReadBack(const std::string& name, std::string_view bytes) override;

private:
    struct NoDirectory {};
    explicit PosixFileSystem(NoDirectory) {}
    PosixFileSystem(int directoryFd, NoDirectory) : m_directory(directoryFd) {}

    int m_directory = -1;
};

// The directory that holds the running executable, from /proc/self/exe,
// without a trailing slash ("" for the root directory); "." when it cannot
// be read.
std::string executableDirectory();

}  // namespace netclock
