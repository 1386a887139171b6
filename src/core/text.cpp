/*
 * Converts the 1-based positions of Text to string_view offsets, clamping starts below 1 and
 * answering starts past the end with -1 or the empty text.
 */
#include "core/text.h"

#include <algorithm>

namespace netclock {

Text textFromBytes(std::string_view bytes)
{
    return Text(bytes.substr(0, bytes.find('\0')));
}

int findText(std::string_view text, std::string_view pattern, int start)
{
    if (pattern.empty())
        return -1;
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= text.size())
        return -1;
    const std::size_t at = text.find(pattern, from);
    return at == std::string_view::npos ? -1 : static_cast<int>(at) + 1;
}

Text cutText(std::string_view text, int start, int length)
{
    if (length <= 0)
        return {};
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= text.size())
        return {};
    // The min keeps the cut inside the text: start 5, length 10 on "abcdef" gives offset 4 and two
    // bytes, "ef".
    return Text(text.substr(from, std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - from)));
}

}  // namespace netclock
