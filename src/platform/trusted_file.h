#pragma once

#include <cstddef>
#include <string>

namespace netclock {

// Reads a whole file that the settings name (the CA file), at most
// `largest` bytes. With `trustedOnly` (a program that holds a right its
// caller lacks), only a file no one but the administrators may change
// counts: on Linux a regular file owned by root and not writable by group
// or others, reached through directories that are likewise root's and not
// writable by group or others, with no symbolic link on the way. False,
// with `why` in a few words, when it cannot be read or does not count.
bool readTrustedFile(const std::string& path, bool trustedOnly, std::size_t largest, std::string& text,
                     std::string& why);

}  // namespace netclock
