/*
 * Two LineReaders with one line rule: TextLineReader walks an in-memory string by index, while
 * ChunkedLineReader refills a fixed buffer through readChunk() and joins a line across chunk
 * boundaries.
 */
#include "core/text_line_reader.h"

#include <cstring>

namespace netclock {

TextLineReader::TextLineReader(std::string text) : m_text(std::move(text)) {}

bool TextLineReader::atEnd()
{
    return m_next >= m_text.size();
}

std::string TextLineReader::readLine()
{
    if (atEnd())
        return {};
    const std::size_t newline = m_text.find('\n', m_next);
    const std::size_t end = newline == std::string::npos ? m_text.size() : newline;
    std::string line = m_text.substr(m_next, end - m_next);
    m_next = newline == std::string::npos ? m_text.size() : newline + 1;
    // A carriage return is dropped only when a line feed followed, so a last line ending in "\r"
    // keeps it.
    if (newline != std::string::npos && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

ChunkedLineReader::ChunkedLineReader() : m_buffer(new char[kChunkBytes]) {}

bool ChunkedLineReader::atEnd()
{
    return m_next == m_size && !fill();
}

std::string ChunkedLineReader::readLine()
{
    std::string line;
    while (m_next < m_size || fill()) {
        const char* const start = m_buffer.get() + m_next;
        const std::size_t left = m_size - m_next;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', left));
        if (newline != nullptr) {
            line.append(start, static_cast<std::size_t>(newline - start));
            m_next += static_cast<std::size_t>(newline - start) + 1;
            // Checked on the joined line, so a carriage return ending one chunk and the line feed
            // opening the next still count as one line end.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        line.append(start, left);
        m_next = m_size;
    }
    return line;  // the last line, without a line feed
}

bool ChunkedLineReader::fill()
{
    if (m_ended)
        return false;
    m_next = 0;
    m_size = readChunk(m_buffer.get(), kChunkBytes);
    // A zero-byte chunk sets m_ended, so later atEnd() and fill() calls return false without
    // calling readChunk() again.
    m_ended = m_size == 0;
    return !m_ended;
}

}  // namespace netclock
