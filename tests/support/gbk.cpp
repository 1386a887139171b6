/*
 * Converts UTF-8 test text to GBK bytes with the platform's converter: the Windows API through
 * UTF-16, or iconv elsewhere. Both throw runtime_error when the text is not valid UTF-8 or has no
 * GBK form.
 */
#include "support/gbk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <stdexcept>
#include <vector>

namespace netclock::test {

#ifdef _WIN32

// Through UTF-16 and the system's code page 936, which Windows calls GBK.
std::string gbk(std::string_view utf8)
{
    // MultiByteToWideChar returns 0 for zero-length input, which the check below would take as
    // invalid UTF-8.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // The first call, with no buffer, returns only the needed length. MB_ERR_INVALID_CHARS makes
    // invalid UTF-8 fail with 0 instead of being replaced.
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wideLength == 0)
        throw std::runtime_error("text is not UTF-8");
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wideLength);
    BOOL lossy = FALSE;
    // `lossy` is set when some character had no form in code page 936 and a default character was
    // used instead.
    const int length = WideCharToMultiByte(936, 0, wide.data(), wideLength, nullptr, 0, nullptr, &lossy);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(936, 0, wide.data(), wideLength, out.data(), length, nullptr, &lossy);
    if (lossy)
        throw std::runtime_error("text has no GBK form");
    return out;
}

#else

std::string gbk(std::string_view utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert UTF-8 to GBK");
    std::string in(utf8);
    // GBK takes at most two bytes for a character, and UTF-8 at least one, so twice the input plus
    // a few bytes always fits.
    std::vector<char> out(in.size() * 2 + 4);
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    // A single call converts the whole input; -1 covers both an invalid sequence and a character
    // with no GBK form.
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1))
        throw std::runtime_error("text has no GBK form");
    // out.size() - outLeft is the count of bytes iconv wrote.
    return std::string(out.data(), out.size() - outLeft);
}

#endif

}  // namespace netclock::test
