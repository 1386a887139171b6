#include "core/time_line_extraction.h"

#include "core/text_line_reader.h"
#include "core/file_system.h"

#include <memory>

namespace netclock {
namespace {

constexpr std::string_view kParagraphMarker = "<p>";
constexpr std::string_view kBreakMarker = "<br />";
// 年 in UTF-8, for the reasons people read on a terminal or in the journal.
constexpr char kYearMarkForPeople[] = "\xE5\xB9\xB4";

}  // namespace

TimeLineExtraction::TimeLineExtraction(FileSystem& files, ReadBack readBack) : m_files(files), m_readBack(readBack)
{
}

DateTime TimeLineExtraction::extract(const Text& body, std::string* why)
{
    const Text timeLine = readTimeLine(body);
    const DateTime value = dateTimeFromText(joinedText(timeLine));
    if (why && isSentinelDate(value))
        *why = timeLine.empty() ? std::string("no line holding ") + kYearMarkForPeople
                                : std::string("no readable date and time in the line holding ") + kYearMarkForPeople;
    return value;
}

Text TimeLineExtraction::readTimeLine(const Text& body)
{
    // A text ends at its first zero byte, whatever the caller's string holds.
    const std::string_view text = std::string_view(body).substr(0, body.find('\0'));

    std::unique_ptr<LineReader> lines = m_files.storeAndReadBack(kLogName, text);
    if (!lines || m_readBack == ReadBack::FromMemory)
        lines = std::make_unique<TextLineReader>(std::string(text));

    while (!lines->atEnd()) {
        Text line = lines->readLine();
        if (holdsYearMark(line))
            return line;
    }
    return {};
}

bool TimeLineExtraction::holdsYearMark(std::string_view line)
{
    // GBK: a byte from 81 to FE starts a character of two bytes when a byte
    // from 40 to FE (but 7F) follows; any other byte is a character alone.
    // The bytes of 年 (C4 EA) also stand inside other pairs, as the end of
    // one character and the start of the next (B0 C4 EA A1 is 澳辍).
    const auto byte = [&line](std::size_t i) { return static_cast<unsigned char>(line[i]); };
    for (std::size_t i = 0; i < line.size();) {
        const bool pair = byte(i) >= 0x81 && byte(i) <= 0xFE && i + 1 < line.size() && byte(i + 1) >= 0x40 &&
                          byte(i + 1) <= 0xFE && byte(i + 1) != 0x7F;
        if (pair && byte(i) == 0xC4 && byte(i + 1) == 0xEA)
            return true;
        i += pair ? 2 : 1;
    }
    return false;
}

Text TimeLineExtraction::joinedText(const Text& timeLine)
{
    // Positions are 1-based, -1 when absent. Each search for "<br />" starts
    // one byte past the first byte of the fragment it ends, so a marker
    // right at the start of a fragment is passed over and no fragment is
    // empty when its markers exist. With a marker missing the same
    // arithmetic runs on -1; cutText turns the negative lengths into empty
    // fragments.
    const int paragraph = static_cast<int>(kParagraphMarker.size());
    const int lineBreak = static_cast<int>(kBreakMarker.size());
    const int p = findText(timeLine, kParagraphMarker, 1);
    const int dateStart = p + paragraph;                             // the date's first byte
    const int v = findText(timeLine, kBreakMarker, dateStart + 1);
    const Text date = cutText(timeLine, dateStart, v - dateStart);
    const int timeStart = v + lineBreak;                              // the time's first byte
    const int d = findText(timeLine, kBreakMarker, timeStart + 1);
    const Text time = cutText(timeLine, timeStart, d - timeStart);
    return date + time;
}

}  // namespace netclock
