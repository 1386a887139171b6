#pragma once

#include "core/sync_report.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
    // netclock-sync alone: the time services it asks, each HOST[:PORT] or
    // an http:// or https:// URL (core/time_service.h), in the order given;
    // empty: timeHost alone. When named here and time_host is not given,
    // timeHost is the first one's HOST[:PORT], for the window's page list.
    std::vector<std::string> timeServices{};
    // How many of them must agree before the clock is set; 0: a majority.
    int minAgree = 0;
    // A file of CA certificates (PEM) trusted for https:// services besides
    // the system's; empty: the system's alone. Absolute path.
    std::string caFile{};
    // netclock-sync alone: where it writes the metrics of each sync
    // (core/metrics_text.h); empty: nowhere. Absolute path.
    std::string metricsFile{};

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The keys of the settings file, one per setting.
inline constexpr char kTimeHostKey[] = "time_host";
inline constexpr char kSearchHostKey[] = "search_host";
inline constexpr char kCalendarHostKey[] = "calendar_host";
inline constexpr char kPreciseKey[] = "precise";                 // yes | no
inline constexpr char kStepThresholdKey[] = "step_threshold";    // seconds, 0.001 to 3600
inline constexpr char kMaxStepKey[] = "max_step";                // none | seconds
inline constexpr char kTimeServiceKey[] = "time_service";        // may be given several times
inline constexpr char kMinAgreeKey[] = "min_agree";              // 1 to kMostTimeServices
inline constexpr char kCaFileKey[] = "ca_file";                  // absolute path
inline constexpr char kMetricsFileKey[] = "metrics_file";        // absolute path

// The most time services one settings file may name.
inline constexpr int kMostTimeServices = 16;

// The time services netclock-sync asks: timeServices, or timeHost alone.
std::vector<std::string> servicesAsked(const Settings& settings);

// How many of them must agree: minAgree, or a majority of them.
int agreementNeeded(const Settings& settings);

// Nanoseconds as seconds, as the settings file writes them: "0.5", "2".
std::string formatSeconds(std::int64_t ns);
// max_step as the settings file writes it: "none" for 0, else seconds.
std::string formatMaxStep(std::int64_t ns);

// The hosts this build was made with (the CMake variables NETCLOCK_TIME_HOST
// and so on): what counts where the settings file says nothing.
Settings builtInSettings();

// Where each setting's value was read: a key's name to the source (the
// file) of the line that gave it. A key that is not in it has its value
// from the defaults.
using SettingsOrigins = std::map<std::string, std::string, std::less<>>;

// Reads one settings file's text (the lines as parseSettings() below
// reads them) over `settings`, as the main file or a drop-in after it:
// each key it gives replaces what an earlier file gave, and the
// time_service lines of one file replace the earlier files' whole list.
// Records in `origins` the keys this file gave. Call finishSettings()
// after the last file.
void readSettingsText(std::string_view text, std::string_view source, Settings& settings, SettingsOrigins& origins,
                      std::vector<std::string>& problems);

// What holds only once every file was read: time_host follows the first
// time_service where no file gives it, and min_agree must not ask for
// more services than are named (a problem, naming the file that gave it).
void finishSettings(Settings& settings, SettingsOrigins& origins, std::vector<std::string>& problems);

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
bool isValidHost(std::string_view host, std::string* why);

// True when `service` is a valid host (as above) or an http:// or https://
// URL whose host is one, with an optional path and query of printable
// ASCII (no fragment, no user name, no spaces, at most 2000 characters).
// Otherwise false, and `why` says what is wrong.
bool isValidTimeService(std::string_view service, std::string* why);

// The settings a run of `netclock-sync --settings --format=kv` told;
// nothing when it did not end by itself with exit code 0 or told something
// that cannot be read.
std::optional<Settings> settingsOfRun(const SyncProgramRun& run);

}  // namespace netclock
