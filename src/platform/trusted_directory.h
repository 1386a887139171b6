#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace netclock {

// One file of a directory read by readTrustedDirectory(): its path, and its
// text or why it cannot be used.
struct DirectoryFile {
    std::string path;
    std::string text;
    std::string why;  // empty when `text` was read
};

// Reads every file of the directory at `path` whose name ends in `suffix`,
// in bytewise order of their names, each of at most `largest` bytes; other
// names are passed over. With `trustedOnly`, by the rule readTrustedFile()
// applies to a file (platform/trusted_file.h): the directories on the way
// and each file, none of them a symbolic link; the directory itself must be
// the administrators' alone (on Linux root's, and writable by no one else,
// sticky or not), since whoever may add a file to it chooses settings.
// The directory is read through the descriptor it was checked as, and each
// file opened below it.
//
// False when the directory itself cannot be read or does not count, with
// `why` (when given) in a few words and `absent` (when given) saying
// whether it does not exist; a file that cannot be used is listed with its
// reason and does not make it false.
bool readTrustedDirectory(const std::string& path, bool trustedOnly, const std::string& suffix, std::size_t largest,
                          std::vector<DirectoryFile>& files, std::string* why, bool* absent = nullptr);

}  // namespace netclock
