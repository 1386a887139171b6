#include "platform/system_clock_win32.h"

#include "platform/unique_handle_win32.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace netclock {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
// From 1601-01-01 (FILETIME's origin) to 1970-01-01, in 100 ns units.
constexpr std::int64_t kFileTimeOf1970 = 116'444'736'000'000'000;
constexpr unsigned long kPrivilegeNotHeld = 1314;  // ERROR_PRIVILEGE_NOT_HELD

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

SYSTEMTIME systemTimeOf(std::int64_t ns)
{
    const std::int64_t units = floorDiv(ns, 100) + kFileTimeOf1970;
    FILETIME file{};
    file.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFF);
    file.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) >> 32);
    SYSTEMTIME time{};
    FileTimeToSystemTime(&file, &time);
    return time;
}

std::int64_t nanosecondsOf(const FILETIME& file)
{
    const std::int64_t units =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
    return (units - kFileTimeOf1970) * 100;
}

std::string withRightsHint(unsigned long error)
{
    if (error == kPrivilegeNotHeld || error == ERROR_NOT_ALL_ASSIGNED)
        return "no right to set the clock (SeSystemtimePrivilege: run as an administrator)";
    return "the system refused the time: error " + std::to_string(error);
}

}  // namespace

WindowsClockCalls realWindowsClockCalls()
{
    WindowsClockCalls calls;
    calls.systemTime = [] {
        FILETIME now{};
        GetSystemTimePreciseAsFileTime(&now);
        return nanosecondsOf(now);
    };
    calls.counter = [] {
        // Fixed at boot: asked once.
        static const std::int64_t f = [] {
            LARGE_INTEGER frequency{};
            QueryPerformanceFrequency(&frequency);
            return frequency.QuadPart > 0 ? static_cast<std::int64_t>(frequency.QuadPart) : std::int64_t{1};
        }();
        LARGE_INTEGER count{};
        QueryPerformanceCounter(&count);
        return count.QuadPart / f * kSecondNs + count.QuadPart % f * kSecondNs / f;
    };
    calls.setSystemTime = [](std::int64_t ns) -> unsigned long {
        const SYSTEMTIME time = systemTimeOf(ns);
        return SetSystemTime(&time) ? 0 : GetLastError();
    };
    calls.enablePrivilege = []() -> unsigned long {
        HANDLE opened = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened))
            return GetLastError();
        const UniqueHandle token(opened);
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges succeeds also when the token lacks the
        // privilege, and then leaves ERROR_NOT_ALL_ASSIGNED as the last
        // error: the last error tells in every case.
        if (LookupPrivilegeValueW(nullptr, L"SeSystemtimePrivilege", &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
        const unsigned long result = GetLastError();
        return result == ERROR_SUCCESS ? 0 : result;
    };
    calls.zoneOffsetAt = [](std::int64_t seconds) -> std::optional<std::int64_t> {
        const SYSTEMTIME utc = systemTimeOf(seconds * kSecondNs);
        SYSTEMTIME local{};
        if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
            return std::nullopt;
        FILETIME utcFile{};
        FILETIME localFile{};
        SystemTimeToFileTime(&utc, &utcFile);
        SystemTimeToFileTime(&local, &localFile);
        return (nanosecondsOf(localFile) - nanosecondsOf(utcFile)) / kSecondNs;
    };
    calls.sleep = [](std::int64_t ns) { Sleep(static_cast<DWORD>((ns + 999'999) / 1'000'000)); };
    return calls;
}

Win32SystemClock::Win32SystemClock() : m_calls(realWindowsClockCalls()) {}

Win32SystemClock::Win32SystemClock(WindowsClockCalls calls) : m_calls(std::move(calls)) {}

DateTime Win32SystemClock::localOf(std::int64_t secondsSince1970) const
{
    const std::optional<std::int64_t> offset = m_calls.zoneOffsetAt(secondsSince1970);
    CivilDateTime civil;
    if (!offset || !civilOfSecondsSince1970(secondsSince1970 + *offset, civil))
        return kSentinelDate;
    return fromCivil(civil);
}

DateTime Win32SystemClock::now() const
{
    return localOf(floorDiv(m_calls.systemTime(), kSecondNs));
}

ClockReading Win32SystemClock::read() const
{
    return {m_calls.systemTime(), m_calls.counter()};
}

std::optional<std::int64_t> Win32SystemClock::momentOf(DateTime local) const
{
    CivilDateTime civil;
    if (!toSettableCivil(local, civil))
        return std::nullopt;
    return momentShowing(civil, m_calls.zoneOffsetAt);
}

bool Win32SystemClock::setTo(std::int64_t systemTimeNs, std::string* why)
{
    const unsigned long privilege = m_calls.enablePrivilege();
    if (privilege != 0) {
        if (why)
            *why = withRightsHint(privilege);
        return false;
    }
    const unsigned long error = m_calls.setSystemTime(systemTimeNs);
    if (error != 0) {
        if (why)
            *why = withRightsHint(error);
        return false;
    }
    return true;
}

bool Win32SystemClock::set(DateTime local, const ClockReading& asOf, std::string* why)
{
    auto refuse = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    const std::optional<std::int64_t> moment = momentOf(local);
    if (!moment) {
        CivilDateTime civil;
        if (!toSettableCivil(local, civil))
            return refuse("no date to set");
        return refuse("that local time does not exist in this time zone");
    }
    if (asOf == ClockReading{})
        return refuse("the clock could not be read");
    // Windows sets an absolute time: the moment, plus the time passed since
    // the reading on the counter.
    const std::int64_t target = *moment * kSecondNs;
    if (!setTo(target + (m_calls.counter() - asOf.monotonicNs), why))
        return false;
    const ClockReading after = read();
    const std::int64_t expected = target + (after.monotonicNs - asOf.monotonicNs);
    if (std::llabs(after.realtimeNs - expected) > kSecondNs)
        return refuse("the clock did not keep the time it was set to");
    return true;
}

void Win32SystemClock::waitUntil(std::int64_t monotonicNs)
{
    const std::int64_t left = monotonicNs - m_calls.counter();
    if (left > 0)
        m_calls.sleep(left);
}

bool Win32SystemClock::adjust(std::int64_t offsetNs, std::int64_t, std::string& method, std::string* why)
{
    method = "step";
    return setTo(m_calls.systemTime() + offsetNs, why);
}

}  // namespace netclock
