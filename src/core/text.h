#pragma once

#include <string>
#include <string_view>

namespace netclock {

// A text is a byte string in GBK (code page 936). It ends at its first zero
// byte: a text made from bytes holds the bytes before the first zero byte.
// Positions are 1-based byte positions; searches compare bytes exactly.
using Text = std::string;

// The bytes before the first zero byte, or all of them when there is none.
Text textFromBytes(std::string_view bytes);

// 1-based position of the first occurrence of `pattern` that begins at or
// after `start`; -1 when there is none or `start` lies past the end. A start
// below 1 counts as 1. An empty pattern is never found.
int findText(std::string_view text, std::string_view pattern, int start);

// `length` bytes of `text` from 1-based position `start`, cut short at the
// end of the text. Never reads outside the text: a negative or zero length,
// or a start past the end, gives the empty text; a start below 1 counts as 1.
Text cutText(std::string_view text, int start, int length);

}  // namespace netclock
