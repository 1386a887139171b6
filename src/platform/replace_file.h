#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace netclock {

// Makes the file at `path` hold `content` so that a reader opening it at
// any moment finds the whole old file or the whole new one, never a part:
// the content is written to a new file in the same directory (a hidden
// name, created exclusively, never through a symbolic link, mode 0644
// whatever the umask), flushed to the disk, and renamed over `path`. A
// symbolic link at `path` is replaced, not followed. False, `path` as it
// was, with `why` (when given) in a few words.
bool replaceFile(const std::string& path, std::string_view content, std::string* why);

// Reads the regular file at `path`, at most `largest` bytes, never through
// a symbolic link: what an earlier replaceFile() wrote. False when there is
// none or it cannot be read.
bool readReplacedFile(const std::string& path, std::size_t largest, std::string& text);

}  // namespace netclock
