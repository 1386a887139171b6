/*
 * Converts between GBK bytes and UTF-16 by passing code page 936 to the platform's text helpers.
 */
#include "win32ui/gbk_wide.h"

#include "platform/windows_text.h"

namespace netclock {
namespace {

constexpr unsigned kGbkCodePage = 936;

}  // namespace

std::wstring wideFromGbk(std::string_view gbk)
{
    return wideOf(gbk, kGbkCodePage);
}

Text gbkFromWide(std::wstring_view wide)
{
    return textFromBytes(bytesOf(wide, kGbkCodePage));
}

}  // namespace netclock
