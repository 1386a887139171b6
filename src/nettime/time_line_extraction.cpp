#include "nettime/time_line_extraction.h"

#include "nettime/text_line_reader.h"
#include "platform/file_system.h"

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
        if (findText(line, kYearMarker, 1) != -1)
            return line;
    }
    return {};
}

Text TimeLineExtraction::joinedText(const Text& timeLine)
{
    // Positions are 1-based, -1 when absent. Each search for "<br />" starts
    // one byte past the first byte of the fragment it ends (u = p + 4, then
    // v + 7), so a marker right at the start of a fragment is passed over and
    // no fragment is empty when its markers exist. With a marker missing the
    // same arithmetic runs on -1; cutText turns the negative lengths into
    // empty fragments.
    const int p = findText(timeLine, kParagraphMarker, 1);
    const int u = p + 4;
    const int v = findText(timeLine, kBreakMarker, u);
    const Text date = cutText(timeLine, u - 1, (v - u) + 1);
    const int d = findText(timeLine, kBreakMarker, v + 7);
    const Text time = cutText(timeLine, v + 6, d - (v + 6));
    return date + time;
}

}  // namespace netclock
