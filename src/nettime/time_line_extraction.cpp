// Placeholder so the skeleton links; the time line extraction replaces it.
#include "nettime/time_line_extraction.h"

#include "platform/file_system.h"

namespace netclock {

TimeLineExtraction::TimeLineExtraction(FileSystem& files, std::string logPath)
    : m_files(files), m_logPath(std::move(logPath))
{
}

DateTime TimeLineExtraction::extract(const Text&) { return kSentinelDate; }
Text TimeLineExtraction::joinedText(const Text&) { return {}; }

}  // namespace netclock
