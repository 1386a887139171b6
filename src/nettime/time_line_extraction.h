#pragma once

#include "nettime/date_time.h"
#include "nettime/text.h"

#include <string>

namespace netclock {

class FileSystem;

// Turns the body text of the time page into a date-time value. The body is
// stored in the file `log`, read back to the first line that holds "年", and
// the date and time are cut from that line between "<p>", "<br />" and
// "<br />". Gives the sentinel date when no time could be read.
class TimeLineExtraction {
public:
    // `logPath` is the full path of the file `log`.
    TimeLineExtraction(FileSystem& files, std::string logPath);

    DateTime extract(const Text& body);

    // The date fragment joined to the time fragment, cut from a time line.
    static Text joinedText(const Text& timeLine);

private:
    FileSystem& m_files;
    std::string m_logPath;
};

}  // namespace netclock
