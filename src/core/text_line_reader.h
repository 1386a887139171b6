#pragma once

#include "core/file_system.h"

#include <cstddef>
#include <memory>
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

// A LineReader over a stream read in chunks (an open file), with the same
// line rule. What reads the chunks is the platform's: readChunk().
class ChunkedLineReader : public LineReader {
public:
    ChunkedLineReader();

    bool atEnd() final;
    std::string readLine() final;

protected:
    // Reads up to `size` bytes into `buffer` and gives their number; 0 at
    // the end of the stream or on an error, which ends it too.
    virtual std::size_t readChunk(char* buffer, std::size_t size) = 0;

private:
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    // Reads the next chunk; false at the end.
    bool fill();

    // Left uninitialised: readChunk() fills what is used of it.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_size = 0;
    std::size_t m_next = 0;
    bool m_ended = false;
};

}  // namespace netclock
