#pragma once

#include "core/date_time.h"

#include <cstddef>
#include <string>

namespace netclock::test {

// Time pages as a time service sends them, GBK, lines ending in CR LF.

// "<p>2012年3月4日<br />12:34:56<br /></p>": the time line of the pages below.
std::string timeLine(const CivilDateTime& time);

// A short page around the time line, as netclock-timepage sends it.
std::string shortTimePage(const CivilDateTime& time);

// A page of about `bytes` bytes (never fewer) as a portal serves it: a head
// with style sheets and scripts, a menu, the time line, then articles
// and a footer, some of which hold 年 as well. The time line is the first
// line that holds 年, so the extraction reads the time from it.
std::string realisticTimePage(const CivilDateTime& time, std::size_t bytes = 60 * 1024);

}  // namespace netclock::test
