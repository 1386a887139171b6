#pragma once

#include <ctime>
#include <string>

namespace netclock {

// The time page: a small HTML page in GBK that shows a local date and time
// in the one form netclock reads. Exactly one line of it holds "年", and
// that line is
//   <p>Y年M月D日<br />H:MM:SS<br /></p>
// with the year, month, day and hour without leading zeros and the minutes
// and seconds as two digits, e.g. <p>2026年12月3日<br />9:05:07<br /></p>.
// No earlier line holds the bytes of "年" (C4 EA), so the reader's search
// for the first line with "年" lands on the time line.

// The time line alone, without a line ending. `local` is a broken-down
// local time as localtime_r() gives it (tm_year counts from 1900, tm_mon
// from 0); the fields are printed as numbers, not checked.
std::string timeLine(const std::tm& local);

// The whole page in GBK, lines ending in CR LF, with the time line above.
std::string timePage(const std::tm& local);

// A number from 0 to 99 as two digits: "05".
std::string twoDigits(int value);

}  // namespace netclock
