#pragma once

#include "core/date_time.h"
#include "core/text.h"

#include <string>

namespace netclock {

class FileSystem;

// Turns the body text of the time page into a date-time value. The body is
// stored in the file `log` in the program's directory, read back to the
// first line that holds "年", and the date and time are cut from that line
// between "<p>", "<br />" and "<br />". Gives the sentinel date when no time
// could be read.
class TimeLineExtraction {
public:
    // Where the lines are read from once the body is stored in `log`.
    enum class ReadBack {
        FromLog,     // the file, read back through the descriptor it was written with
        FromMemory,  // the body as received; `log` is still written. For a
                     // process that holds a right its caller lacks: the
                     // caller may be able to write to `log` meanwhile.
    };

    static constexpr char kLogName[] = "log";

    explicit TimeLineExtraction(FileSystem& files, ReadBack readBack = ReadBack::FromLog);

    // The conversion of joinedText(readTimeLine(body)): a local date and
    // time, or the sentinel date. For the sentinel date, `why` (when given)
    // says what the page lacked.
    DateTime extract(const Text& body, std::string* why = nullptr);

    // Stores the body in `log` (created or emptied, then written) and reads
    // it back to the time line: the first line that holds "年", the empty
    // text when none does. When `log` cannot be written, the same lines are
    // read from the body in memory, never from whatever an earlier pass left
    // in `log`. No file stays open.
    Text readTimeLine(const Text& body);

    // The date fragment, from the first byte after "<p>" to the first
    // "<br />" found after that byte, joined to the time fragment, up to the
    // next "<br />" found one byte further on. A missing marker gives an
    // empty fragment or a fragment running from where the marker would
    // have ended.
    static Text joinedText(const Text& timeLine);

    // True when the line holds 年 as a GBK character: its two bytes as one
    // character, not as the end of one and the start of the next.
    static bool holdsYearMark(std::string_view line);

private:
    FileSystem& m_files;
    ReadBack m_readBack;
};

}  // namespace netclock
