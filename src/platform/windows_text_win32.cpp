/*
 * Converts text between the bytes of a Windows code page and UTF-16 through MultiByteToWideChar
 * and WideCharToMultiByte. Each direction calls the function twice: once with no buffer to learn
 * the length, then again to fill a string of exactly that length. The UTF-8 forms are these two
 * with CP_UTF8.
 */
#include "platform/windows_text.h"

#include <windows.h>

namespace netclock {

std::wstring wideOf(std::string_view bytes, unsigned codePage)
{
    // Empty input returns at once, so neither call is ever given a zero length.
    if (bytes.empty())
        return {};
    // A null buffer and zero size make this call return only the number of UTF-16 units needed.
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    return wide;
}

std::string bytesOf(std::wstring_view wide, unsigned codePage)
{
    if (wide.empty())
        return {};
    // As in wideOf(): the first call measures, the second writes into a string sized to match.
    const int length =
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}

std::wstring wideOf(std::string_view utf8)
{
    return wideOf(utf8, CP_UTF8);
}

std::string utf8Of(std::wstring_view wide)
{
    return bytesOf(wide, CP_UTF8);
}

}  // namespace netclock
