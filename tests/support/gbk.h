#pragma once

#include <string>
#include <string_view>

namespace netclock::test {

// The GBK bytes of a UTF-8 text, converted with the C library's iconv (on
// Windows, with the system's code page 936), so tests can write the
// program's Chinese texts as they read.
std::string gbk(std::string_view utf8);

}  // namespace netclock::test
