#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netclock {

// The machine's settings: which time service netclock asks, and the hosts
// of the two other pages of the page list. Each host is HOST, HOST:PORT,
// [IPv6] or [IPv6]:PORT, plain HTTP.
struct Settings {
    std::string timeHost;      // time page http://HOST/?N, home page http://HOST/
    std::string searchHost;    // http://HOST/more/
    std::string calendarHost;  // http://HOST/calendar/calendar.htm
    // netclock-sync alone: a precise run by default (--precise), and the
    // offset above which a precise run steps the clock instead of slewing.
    bool precise = false;
    std::int64_t stepThresholdNs = 500'000'000;
    // Every setter: the largest change of the clock it makes either way; 0
    // for no limit.
    std::int64_t maxStepNs = 0;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The keys of the settings file, one per setting.
inline constexpr char kTimeHostKey[] = "time_host";
inline constexpr char kSearchHostKey[] = "search_host";
inline constexpr char kCalendarHostKey[] = "calendar_host";
inline constexpr char kPreciseKey[] = "precise";                 // yes | no
inline constexpr char kStepThresholdKey[] = "step_threshold";    // seconds, 0.001 to 3600
inline constexpr char kMaxStepKey[] = "max_step";                // none | seconds

// Nanoseconds as seconds, as the settings file writes them: "0.5", "2".
std::string formatSeconds(std::int64_t ns);
// max_step as the settings file writes it: "none" for 0, else seconds.
std::string formatMaxStep(std::int64_t ns);

// The hosts this build was made with (the CMake variables NETCLOCK_TIME_HOST
// and so on): what counts where the settings file says nothing.
Settings builtInSettings();

// Reads settings from the text of a settings file: `key = value` lines,
// blank lines, and comment lines whose first non-blank character is "#".
// Starts from `defaults`. A line that cannot be used (no "=", an unknown
// key, a key given twice, a value that does not fit its key) changes nothing and
// adds a message to `problems`: "SOURCE:LINE: what is wrong", where SOURCE
// is `source`. Never a half-read value: a key keeps its default unless its
// whole value is a host.
Settings parseSettings(std::string_view text, std::string_view source, const Settings& defaults,
                       std::vector<std::string>& problems);

// True when `host` is HOST, HOST:PORT, [IPv6] or [IPv6]:PORT: a host name
// of letters, digits, "-" and "." (labels of 1 to 63 characters, at most
// 253 in all), an IPv4 address, or an IPv6 address in brackets; the port
// 1 to 65535. Otherwise false, and `why` says what is wrong.
bool isValidHost(std::string_view host, std::string& why);

}  // namespace netclock
