#pragma once

#include "core/file_system.h"

#include <string>

namespace netclock {

// A LineReader over a text held in memory, with the same line rule as a
// file: a line ends at a line feed; the line feed and a carriage return
// right before it are dropped. An empty text has no line; a last line
// without a line feed is a line.
class TextLineReader final : public LineReader {
public:
    explicit TextLineReader(std::string text);

    bool atEnd() override;
    std::string readLine() override;

private:
    std::string m_text;
    std::size_t m_next = 0;
};

}  // namespace netclock
