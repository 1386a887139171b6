#include "support/gbk.h"

#include <iconv.h>

#include <stdexcept>
#include <vector>

namespace netclock::test {

std::string gbk(std::string_view utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert UTF-8 to GBK");
    std::string in(utf8);
    std::vector<char> out(in.size() * 2 + 4);
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1))
        throw std::runtime_error("text has no GBK form");
    return std::string(out.data(), out.size() - outLeft);
}

}  // namespace netclock::test
