#pragma once

#include <string>
#include <string_view>

namespace netclock {

// UTF-8 and Windows' UTF-16 paths and texts, both ways; bytes that are not
// UTF-8 become U+FFFD.
std::wstring wideOf(std::string_view utf8);
std::string utf8Of(std::wstring_view wide);

// The same for the bytes of another code page (936: GBK).
std::wstring wideOf(std::string_view bytes, unsigned codePage);
std::string bytesOf(std::wstring_view wide, unsigned codePage);

}  // namespace netclock
