#include "core/text_line_reader.h"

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
    if (newline != std::string::npos && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace netclock
