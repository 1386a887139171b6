#pragma once

#include "core/text.h"

#include <string>
#include <string_view>

namespace netclock {

// GBK texts (code page 936) and Windows' UTF-16, both ways: the window's
// boundary. Bytes that are not GBK become U+FFFD; characters GBK lacks, "?".
std::wstring wideFromGbk(std::string_view gbk);
Text gbkFromWide(std::wstring_view wide);

}  // namespace netclock
