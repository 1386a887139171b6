/*
 * Reads "key = value" settings text into a Settings value, checking each value and collecting what
 * is wrong as messages rather than stopping. readSettingsText walks the lines, finds each key in a
 * table of reader functions and records in SettingsOrigins which source last gave it.
 * finishSettings runs afterwards: it may take the time host from the first time service, and it
 * reports a minAgree larger than the number of services asked. parseSettings runs both on a copy
 * of the defaults, and settingsOfRun applies it to a sync program's output. The remaining
 * functions check hosts, addresses, ports and service URLs, and format seconds back into text.
 */
#include "settings/settings.h"

#include "netclock_config.h"

#include "core/agreement.h"
#include "core/time_service.h"

#include <algorithm>
#include <optional>
#include <charconv>
#include <utility>

namespace netclock {
namespace {

// False, with `text` as the reason when the caller asked for one.
bool refuse(std::string* why, std::string text)
{
    // `why` may be null; the caller then gets only false.
    if (why)
        *why = std::move(text);
    return false;
}

// The usual DNS limits: 253 characters for a whole name and 63 for one label.
constexpr std::size_t kLongestHostName = 253;
constexpr std::size_t kLongestLabel = 63;

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only spaces and tabs are trimmed; the caller removes a trailing '\r' first.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Labels of letters, digits and inner hyphens, separated by single dots; a
// trailing dot (the root) is allowed. IPv4 addresses pass as such names.
bool isHostName(std::string_view name)
{
    // A single trailing dot is dropped before the length check: "time.example.com." is checked as
    // "time.example.com".
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > kLongestHostName)
        return false;
    std::size_t start = 0;
    // `start` passes the end only after the last label, where `dot` is the size. "a.." becomes
    // "a." here, then the label after its dot is empty and fails.
    while (start <= name.size()) {
        // find() gives npos for the last label; min() turns that into the end of the name.
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > kLongestLabel || label.front() == '-' || label.back() == '-')
            return false;
        if (!std::all_of(label.begin(), label.end(), [](char c) { return isAsciiLetterOrDigit(c) || c == '-'; }))
            return false;
        start = dot + 1;
    }
    return true;
}

bool isIpv4(std::string_view text)
{
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Rejects empty parts, more than three digits and leading zeros such as "01".
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0'))
            return false;
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // A part such as "256" parses but is out of range.
        if (error != std::errc() || end != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    // Exactly four parts: "1.2.3" and "1.2.3.4.5" both fail.
    return parts == 4;
}

// Up to eight groups of 1 to 4 hex digits separated by ":", at most one
// "::" standing for one or more zero groups, and optionally an IPv4 address
// in place of the last two groups.
bool isIpv6(std::string_view text)
{
    // Searching again from gap + 1 also catches ":::". For "1:::2", gap is 1 and a second "::" is
    // found at 2.
    const std::size_t gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
        return false;
    int groups = 0;
    // Both sides add into the same `groups`, so the totals below cover the whole address.
    auto countGroups = [&groups](std::string_view side, bool last) {
        if (side.empty())
            return true;
        while (true) {
            const std::size_t colon = side.find(':');
            const std::string_view group = side.substr(0, colon);
            // Only the last group of the last side may be an IPv4 address, and it counts as two
            // groups.
            if (last && colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
                groups += 2;
                return isIpv4(group);
            }
            if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit))
                return false;
            ++groups;
            if (colon == std::string_view::npos)
                return true;
            side.remove_prefix(colon + 1);
        }
    };
    if (gap == std::string_view::npos)
        return countGroups(text, true) && groups == 8;
    // With "::" at most seven groups may be written, so the gap stands for at least one zero
    // group. "::1" counts 1; "1:2:3:4:5:6:7::8" counts 8 and fails.
    return countGroups(text.substr(0, gap), false) && countGroups(text.substr(gap + 2), true) && groups <= 7;
}

// The text with every byte that is not printable ASCII shown as "?", cut
// to a length that fits in a message.
std::string printable(std::string_view text)
{
    // The text is cut to 40 bytes first; "..." marks that more was cut off.
    std::string shown(text.substr(0, 40));
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte of a multi-byte UTF-8 character becomes its own '?'.
        if (byte < 0x20 || byte >= 0x7F)
            c = '?';
    }
    return text.size() > shown.size() ? shown + "..." : shown;
}

bool isPort(std::string_view text)
{
    // At most five digits keeps the value within int before from_chars parses it.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return false;
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    // Rejects "0" and anything above 65535, such as "65536".
    return port >= 1 && port <= 65535;
}

bool readHost(std::string_view value, std::string& host, std::string& why)
{
    if (!isValidHost(value, &why)) {
        // The caller puts the key's name in front, so `why` starts with a space.
        why = " is not a host: " + why;
        return false;
    }
    host = std::string(value);
    return true;
}

bool readPrecise(std::string_view value, Settings& settings, std::string& why)
{
    // Case matters: "Yes" is refused.
    if (value != "yes" && value != "no") {
        why = " is yes or no, not \"" + printable(value) + "\"";
        return false;
    }
    settings.precise = value == "yes";
    return true;
}

// Seconds as a plain decimal number, "0.5", "2", "0.001", within
// [lowestNs, highestNs]; nothing for anything else.
std::optional<std::int64_t> readSeconds(std::string_view value, std::int64_t lowestNs, std::int64_t highestNs)
{
    const std::size_t point = value.find('.');
    const std::string_view whole = value.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : value.substr(point + 1);
    const auto allDigits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Nine whole digits at most: the nanoseconds stay far within 64 bits.
    if (whole.empty() || whole.size() > 9 || !allDigits(whole) || fraction.size() > 9 || !allDigits(fraction) ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::int64_t ns = 0;
    for (const char c : whole)
        ns = ns * 10 + (c - '0');
    // 999,999,999 × 10^9 stays below 10^18, well inside int64_t.
    ns *= 1'000'000'000;
    // The first fraction digit counts tenths, which are 10^8 ns: "0.5" gives 500,000,000 ns, and
    // "0.001" gives 1,000,000.
    std::int64_t scale = 100'000'000;
    for (const char c : fraction) {
        ns += (c - '0') * scale;
        scale /= 10;
    }
    if (ns < lowestNs || ns > highestNs)
        return std::nullopt;
    return ns;
}

bool readStepThreshold(std::string_view value, Settings& settings, std::string& why)
{
    // 1 ms to 3600 s, in nanoseconds.
    const std::optional<std::int64_t> ns = readSeconds(value, 1'000'000, 3600'000'000'000);
    if (!ns) {
        why = " is a number of seconds from 0.001 to 3600, not \"" + printable(value) + "\"";
        return false;
    }
    settings.stepThresholdNs = *ns;
    return true;
}

// "none", or seconds from 0.001 up to about 31 years.
bool readMaxStep(std::string_view value, Settings& settings, std::string& why)
{
    if (value == "none") {
        // 0 stands for no limit; formatMaxStep shows a value of 0 or less as "none".
        settings.maxStepNs = 0;
        return true;
    }
    // The upper bound is the largest nine-digit whole number of seconds.
    const std::optional<std::int64_t> ns = readSeconds(value, 1'000'000, 999'999'999'000'000'000);
    if (!ns) {
        why = " is none or a number of seconds from 0.001 to 999999999, not \"" + printable(value) + "\"";
        return false;
    }
    settings.maxStepNs = *ns;
    return true;
}

bool readTimeService(std::string_view value, Settings& settings, std::string& why)
{
    // The limit is checked before this service is added, so the list never grows past
    // kMostTimeServices.
    if (static_cast<int>(settings.timeServices.size()) >= kMostTimeServices) {
        why = " names more than " + std::to_string(kMostTimeServices) + " time services";
        return false;
    }
    if (!isValidTimeService(value, &why)) {
        why = " is not a time service: " + why;
        return false;
    }
    settings.timeServices.emplace_back(value);
    return true;
}

bool readMinAgree(std::string_view value, Settings& settings, std::string& why)
{
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    // from_chars reads "3x" only up to the '3', and the end check refuses that; the range check
    // refuses "0" and negative numbers.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || value.front() == '+' ||
        count < 1 || count > kMostTimeServices) {
        why = " is a whole number from 1 to " + std::to_string(kMostTimeServices) + ", not \"" + printable(value) +
              "\"";
        return false;
    }
    settings.minAgree = count;
    return true;
}

// An absolute path without control characters.
bool readAbsolutePath(std::string_view value, std::string& why)
{
    if (value.empty() || value.front() != '/') {
        why = " is an absolute path, not \"" + printable(value) + "\"";
        return false;
    }
    // 0x7F is DEL; bytes at 0x80 and above are allowed.
    if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        why = " holds a control character";
        return false;
    }
    return true;
}

bool readCaFile(std::string_view value, Settings& settings, std::string& why)
{
    if (!readAbsolutePath(value, why))
        return false;
    settings.caFile = std::string(value);
    return true;
}

bool readMetricsFile(std::string_view value, Settings& settings, std::string& why)
{
    if (!readAbsolutePath(value, why))
        return false;
    settings.metricsFile = std::string(value);
    return true;
}

// Printable ASCII that a URL's path and query may hold as given.
bool isUrlCharacter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Rules out spaces, control bytes and everything outside ASCII.
    if (byte <= 0x20 || byte >= 0x7F)
        return false;
    // These characters must be %-encoded to pass.
    return std::string_view("\"#<>\\^`{|}").find(c) == std::string_view::npos;
}

}  // namespace

std::vector<std::string> servicesAsked(const Settings& settings)
{
    // When no time services are listed, the single timeHost is asked.
    if (settings.timeServices.empty())
        return {settings.timeHost};
    return settings.timeServices;
}

int agreementNeeded(const Settings& settings)
{
    if (settings.minAgree > 0)
        return settings.minAgree;
    // With minAgree 0 or less, the count comes from majorityOf over the services asked.
    return majorityOf(static_cast<int>(servicesAsked(settings).size()));
}

bool isValidTimeService(std::string_view service, std::string* why)
{
    // A value that isServiceUrl does not accept is checked as a bare host, with an optional port.
    if (!isServiceUrl(service))
        return isValidHost(service, why);
    if (service.size() > 2000) {
        return refuse(why, "it is longer than 2000 characters");
    }
    const std::string_view rest = service.substr(service.find("://") + 3);
    // The host runs up to the first '/' or '?' after the scheme; the rest is path and query.
    const std::size_t pathStart = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view host = rest.substr(0, pathStart);
    const std::string_view path = rest.substr(pathStart);
    if (host.find('#') != std::string_view::npos || path.find('#') != std::string_view::npos) {
        return refuse(why, "it holds a fragment (\"#...\"), which is never sent");
    }
    if (!std::all_of(path.begin(), path.end(), isUrlCharacter)) {
        return refuse(why, "its path or query holds a space, a control character, a character outside ASCII or one of "
              "\"<>\\^`{|}: write it %-encoded");
    }
    // The host part may carry a port or brackets, which isValidHost also handles.
    if (std::string hostWhy; !isValidHost(host, &hostWhy))
        return refuse(why, "its host: " + hostWhy);
    return true;
}

std::string formatSeconds(std::int64_t ns)
{
    std::string text = std::to_string(ns / 1'000'000'000);
    std::int64_t rest = ns % 1'000'000'000;
    if (rest == 0)
        return text;
    // Adding 10^9 pads the remainder to nine digits. For 1,500,000,000 the remainder 500,000,000
    // gives "1500000000", then "500000000", then "5" once trailing zeros are trimmed, so the
    // result is "1.5".
    std::string digits = std::to_string(rest + 1'000'000'000).substr(1);
    while (digits.back() == '0')
        digits.pop_back();
    return text + "." + digits;
}

std::string formatMaxStep(std::int64_t ns)
{
    return ns > 0 ? formatSeconds(ns) : "none";
}

Settings builtInSettings()
{
    // The three hosts come from the build's configuration header.
    return {NETCLOCK_TIME_HOST, NETCLOCK_SEARCH_HOST, NETCLOCK_CALENDAR_HOST};
}

bool isValidHost(std::string_view host, std::string* why)
{
    if (host.empty()) {
        return refuse(why, "it is empty");
    }
    // Character checks come before structure checks, so a stray byte is reported as such even in a
    // value that also holds a scheme or path.
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return refuse(why, "it holds a control character");
        }
        if (c == ' ' || c == '\t') {
            return refuse(why, "it holds a space");
        }
        if (byte >= 0x80) {
            return refuse(why, "it holds a character outside ASCII (write an international name in its xn-- form)");
        }
    }
    if (host.find("://") != std::string_view::npos) {
        return refuse(why, "it names a scheme: give the host alone, as in time.example.com or time.example.com:8080");
    }
    if (host.find_first_of("/?#") != std::string_view::npos) {
        return refuse(why, "it holds a path or a query: give the host alone");
    }
    if (host.find('@') != std::string_view::npos) {
        return refuse(why, "it holds a user name: give the host alone");
    }

    std::string_view name = host;
    std::string_view port;
    // A bracketed IPv6 host, with an optional ":port" after it, is accepted without the host-name
    // check.
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos || !isIpv6(host.substr(1, close - 1))) {
            return refuse(why, "the part in brackets is not an IPv6 address");
        }
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return refuse(why, "only a port may follow the brackets");
        }
        if (!rest.empty() && !isPort(rest.substr(1))) {
            return refuse(why, "the port is not a number from 1 to 65535");
        }
        return true;
    }
    // A single colon splits the name from the port: "time.example.com:8080" gives
    // "time.example.com" and "8080". A second colon means an IPv6 address without brackets.
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        if (host.find(':', colon + 1) != std::string_view::npos) {
            return refuse(why, "an IPv6 address needs brackets, as in [2001:db8::1]");
        }
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (!isPort(port)) {
            return refuse(why, "the port is not a number from 1 to 65535");
        }
    }
    // isHostName also accepts IPv4 addresses as names.
    if (!isHostName(name)) {
        return refuse(why, "it is not a host name: letters, digits, '-' and '.', at most 253 characters");
    }
    return true;
}

void readSettingsText(std::string_view text, std::string_view source, Settings& settings, SettingsOrigins& origins,
                      std::vector<std::string>& problems)
{
    // A snapshot of the values before this text, shown as "its default" when a line is refused.
    const Settings before = settings;
    // Each key reads its value into `settings`, or says why it cannot.
    using Read = bool (*)(std::string_view value, Settings& settings, std::string& why);
    struct Key {
        const char* name;
        Read read;
        std::string (*shownDefault)(const Settings& defaults);
        // Set on a key's first line even if that line fails, so a later line for the same key is
        // still refused as a repeat.
        int line = 0;       // where it was given in this file, 0 when it was not
        // Unlike `line`, this is set only by a line that was read successfully; it decides when
        // the time-service list starts over.
        bool readHere = false;  // a line of this file gave it a value
    };
    // The table's order is also the order in which the unknown-key message lists the names.
    Key keys[] = {
        {kTimeHostKey, [](std::string_view v, Settings& s, std::string& why) { return readHost(v, s.timeHost, why); },
         [](const Settings& d) { return d.timeHost; }},
        {kSearchHostKey,
         [](std::string_view v, Settings& s, std::string& why) { return readHost(v, s.searchHost, why); },
         [](const Settings& d) { return d.searchHost; }},
        {kCalendarHostKey,
         [](std::string_view v, Settings& s, std::string& why) { return readHost(v, s.calendarHost, why); },
         [](const Settings& d) { return d.calendarHost; }},
        {kPreciseKey, &readPrecise, [](const Settings& d) { return std::string(d.precise ? "yes" : "no"); }},
        {kStepThresholdKey, &readStepThreshold, [](const Settings& d) { return formatSeconds(d.stepThresholdNs); }},
        {kMaxStepKey, &readMaxStep, [](const Settings& d) { return formatMaxStep(d.maxStepNs); }},
        {kTimeServiceKey, &readTimeService, [](const Settings&) { return std::string("none"); }},
        {kMinAgreeKey, &readMinAgree, [](const Settings&) { return std::string("a majority"); }},
        {kCaFileKey, &readCaFile, [](const Settings&) { return std::string("none"); }},
        {kMetricsFileKey, &readMetricsFile, [](const Settings&) { return std::string("none"); }},
    };
    // Given once each, but for these, each line of which adds one.
    const auto repeatable = [](const Key& key) { return std::string_view(key.name) == kTimeServiceKey; };
    // A byte-order mark before the first line is no part of it.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // A byte-order mark is removed only at the very start of the text.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());

    int number = 0;
    // `number` counts every line, blank and comment lines included, so the numbers in messages
    // match the file's own lines.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line with no newline is still read.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        // Lines ending in CRLF are read the same as LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        // Only whole lines starting with '#' are comments; a '#' inside a value is kept.
        if (line.empty() || line.front() == '#')
            continue;

        const std::string where = std::string(source) + ":" + std::to_string(number) + ": ";
        // The line splits at its first '=', so a value may itself contain '='.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            problems.push_back(where + "not a \"key = value\" line; it is ignored");
            continue;
        }
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        Key* const key = std::find_if(std::begin(keys), std::end(keys), [name](const Key& k) { return name == k.name; });
        if (key == std::end(keys)) {
            std::string names;
            for (const Key& k : keys)
                names += std::string(names.empty() ? "" : &k == std::end(keys) - 1 ? " and " : ", ") + k.name;
            problems.push_back(where + "unknown key \"" + printable(name) + "\" (the keys are " + names +
                               "); the line is ignored");
            continue;
        }
        if (key->line != 0 && !repeatable(*key)) {
            problems.push_back(where + key->name + " was given on line " + std::to_string(key->line) +
                               " already; this line is ignored");
            continue;
        }
        if (key->line == 0)
            key->line = number;
        // The first time service this file names starts its list anew.
        std::vector<std::string> earlierServices;
        // The first time-service line in this text drops the list from earlier sources, but keeps
        // it so that it can be put back if this line fails.
        if (repeatable(*key) && !key->readHere)
            earlierServices = std::exchange(settings.timeServices, {});
        std::string why;
        if (key->read(value, settings, why)) {
            key->readHere = true;
            // The latest source to give a key replaces any earlier one.
            origins.insert_or_assign(key->name, std::string(source));
            continue;
        }
        if (repeatable(*key)) {
            // If the first line fails, the earlier list comes back and `readHere` stays false, so
            // the next good line drops it again. With a default list [a] and a bad first line, the
            // list is still [a].
            if (!key->readHere)
                settings.timeServices = std::move(earlierServices);
            problems.push_back(where + key->name + why + "; the line is ignored");
        } else {
            // Readers change `settings` only on success, so the key still holds the value shown
            // here.
            problems.push_back(where + key->name + why + "; it keeps its default, " + key->shownDefault(before));
        }
    }
}

void finishSettings(Settings& settings, SettingsOrigins& origins, std::vector<std::string>& problems)
{
    const auto services = origins.find(kTimeServiceKey);
    // Only when no source gave the time host but a source gave services: the host of the first
    // service becomes the time host, credited to the services' source.
    if (origins.find(kTimeHostKey) == origins.end() && services != origins.end() && !settings.timeServices.empty()) {
        settings.timeHost = serviceAuthority(settings.timeServices.front());
        origins.insert_or_assign(kTimeHostKey, services->second);
    }
    const int asked = static_cast<int>(servicesAsked(settings).size());
    // Only a minAgree above zero can exceed the count asked. For example, minAgree 3 with two
    // services named is reported here.
    if (settings.minAgree > asked) {
        const auto given = origins.find(kMinAgreeKey);
        // The message names the source that gave minAgree, when there was one.
        problems.push_back((given != origins.end() ? given->second : std::string("the settings")) + ": " +
                           kMinAgreeKey + " is " + std::to_string(settings.minAgree) + " but " +
                           std::to_string(asked) + " time service" + (asked == 1 ? " is" : "s are") +
                           " named: the clock will not be set");
    }
}

Settings parseSettings(std::string_view text, std::string_view source, const Settings& defaults,
                       std::vector<std::string>& problems)
{
    Settings settings = defaults;
    SettingsOrigins origins;
    readSettingsText(text, source, settings, origins, problems);
    finishSettings(settings, origins, problems);
    return settings;
}

std::optional<Settings> settingsOfRun(const SyncProgramRun& run)
{
    // Only a run that ended with exit code 0 is used.
    if (!run.ended || run.exitCode != 0)
        return std::nullopt;
    std::vector<std::string> problems;
    Settings settings = parseSettings(run.output, "netclock-sync --settings", builtInSettings(), problems);
    // Any problem in the output refuses the whole result, rather than using it with some values
    // kept at their defaults.
    if (!problems.empty())
        return std::nullopt;
    return settings;
}

}  // namespace netclock
