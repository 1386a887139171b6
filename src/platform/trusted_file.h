#pragma once

#include <cstddef>
#include <string>

namespace netclock {

// Reads a whole regular file that a program holding a right may trust (the
// settings file, the CA file it names), at most `largest` bytes. With
// `trustedOnly` (a program that holds a right its caller lacks), only a
// file no one but the administrators may change counts: on Linux a file
// owned by root and not writable by group or others, reached from / through
// directories that only root may change (or sticky ones), with no symbolic
// link and no ".." on the way; each step is checked through the descriptor
// it was opened as. False, with `why` in a few words, when it cannot be
// read or does not count; `absent` (when given) then says whether it does
// not exist.
bool readTrustedFile(const std::string& path, bool trustedOnly, std::size_t largest, std::string& text,
                     std::string* why, bool* absent = nullptr);

}  // namespace netclock
