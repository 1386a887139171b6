#pragma once

#include "platform/file_system.h"

namespace netclock {

// FileSystem on POSIX file descriptors.
//
// The program may run with the right to set the clock, and the file it
// writes lies in its own directory, so it is careful about what it opens:
// it never follows a symbolic link, for writing or for reading, and it only
// ever writes to or reads from a regular file. For writing, a file with more
// than one hard link is refused as well, since emptying it would empty
// another name's file too. A refused file is left exactly as it was.
class PosixFileSystem final : public FileSystem {
public:
    // From /proc/self/exe; "." when that cannot be read. The empty text when
    // the executable lies in the root directory.
    std::string executableDirectory() override;

    // False, and the file untouched, when `path` is a symbolic link, a
    // directory, any other non-regular file or a file with several hard
    // links; false also when the file could not be created, written in full
    // or closed.
    bool writeFile(const std::string& path, std::string_view bytes) override;

    // nullptr when `path` is a symbolic link or not a regular file, or cannot
    // be opened. A read error ends the file early.
    std::unique_ptr<LineReader> openForReading(const std::string& path) override;
};

}  // namespace netclock
