/*
 * Implements the system clock on Windows: realWindowsClockCalls() wraps the Win32 clock, counter,
 * privilege, zone and file-lock calls as lambdas in nanoseconds since 1970, and Win32SystemClock
 * reaches the system only through the WindowsClockCalls it holds. set() turns a local time into a
 * UTC moment through the zone offset, adds the time that passed on the counter since the reading
 * `asOf`, enables the privilege, sets the clock and reads it back to check it. claim() and
 * release() share one handle, so the lock on the executable lasts from a successful claim until
 * release.
 */
#include "platform/system_clock_win32.h"

#include "core/clock_change.h"
#include "platform/unique_handle_win32.h"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace netclock {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
// From 1601-01-01 (FILETIME's origin) to 1970-01-01, in 100 ns units.
constexpr std::int64_t kFileTimeOf1970 = 116'444'736'000'000'000;
constexpr unsigned long kPrivilegeNotHeld = 1314;  // ERROR_PRIVILEGE_NOT_HELD
constexpr ULONGLONG kLongestClaimWaitMs = 10'000;

// Rounds toward negative infinity, not toward zero: floorDiv(-150, 100) gives -1 - 1 = -2, where
// plain division gives -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

SYSTEMTIME systemTimeOf(std::int64_t ns)
{
    // Flooring to 100 ns units keeps times before 1970 from rounding up toward the epoch; adding
    // the offset moves the origin to 1601 as FILETIME expects.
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
    // The inverse of systemTimeOf: a FILETIME of exactly kFileTimeOf1970 units gives 0 ns.
    return (units - kFileTimeOf1970) * 100;
}

std::string withRightsHint(unsigned long error)
{
    // Both a refused set and a token without the privilege get the same hint, so callers see one
    // message for a missing right.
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
        // Splitting the count into whole seconds and remainder keeps count * 1e9 from overflowing:
        // with f = 10,000,000 and count = 25,000,000 this gives 2e9 + 5e8 = 2.5e9 ns.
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
        // Converts the moment to a SYSTEMTIME so that Windows applies the zone rules that held at
        // that moment, not the rules that hold now.
        const SYSTEMTIME utc = systemTimeOf(seconds * kSecondNs);
        SYSTEMTIME local{};
        if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
            return std::nullopt;
        FILETIME utcFile{};
        FILETIME localFile{};
        SystemTimeToFileTime(&utc, &utcFile);
        SystemTimeToFileTime(&local, &localFile);
        // The local time minus the UTC time is the zone offset, e.g. 7200 for Berlin in summer.
        return (nanosecondsOf(localFile) - nanosecondsOf(utcFile)) / kSecondNs;
    };
    // Rounds up to whole milliseconds, so a wait never ends early: 1 ns sleeps 1 ms.
    calls.sleep = [](std::int64_t ns) { Sleep(static_cast<DWORD>((ns + 999'999) / 1'000'000)); };
    // Shared by claim and release, so the lock taken in claim outlives that call until release
    // empties the handle.
    const auto held = std::make_shared<UniqueHandle>();
    calls.claim = [held](std::string* why) {
        auto refuse = [why](std::string reason) {
            if (why)
                *why = std::move(reason);
            return false;
        };
        wchar_t path[MAX_PATH + 1] = {};
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
        // A length of MAX_PATH + 1 means the path was cut short, so it is refused like a failed
        // call.
        if (length == 0 || length > MAX_PATH)
            return refuse("the clock lock cannot be opened: error " + std::to_string(GetLastError()));
        // Read sharing lets other runs open the same file and then contend for the byte lock
        // below.
        UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return refuse("the clock lock cannot be opened: error " + std::to_string(GetLastError()));
        const ULONGLONG giveUp = GetTickCount64() + kLongestClaimWaitMs;
        for (;;) {
            OVERLAPPED whole{};
            // Locks byte 0 exclusively without blocking, and polls every 20 ms until
            // kLongestClaimWaitMs has passed.
            if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
                break;
            if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING)
                return refuse("the clock lock cannot be taken: error " + std::to_string(GetLastError()));
            if (GetTickCount64() >= giveUp)
                return refuse("another netclock-sync held the clock for " + std::to_string(kLongestClaimWaitMs / 1000) +
                              " s; try again later");
            Sleep(20);
        }
        // Closing the handle releases the lock.
        *held = std::move(file);
        return true;
    };
    calls.release = [held] { *held = UniqueHandle(); };
    return calls;
}

Win32SystemClock::Win32SystemClock() : m_calls(realWindowsClockCalls()) {}

Win32SystemClock::Win32SystemClock(WindowsClockCalls calls) : m_calls(std::move(calls)) {}

DateTime Win32SystemClock::localOf(std::int64_t secondsSince1970) const
{
    const std::optional<std::int64_t> offset = m_calls.zoneOffsetAt(secondsSince1970);
    CivilDateTime civil;
    // An unknown zone offset or a second outside the civil range gives the sentinel date.
    if (!offset || !civilOfSecondsSince1970(secondsSince1970 + *offset, civil))
        return kSentinelDate;
    return fromCivil(civil);
}

DateTime Win32SystemClock::now() const
{
    // Flooring keeps times before 1970 in the right second: -0.5 s belongs to second -1.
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
    // The privilege is turned on before every setting; when that fails, setSystemTime is never
    // called.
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
        // momentOf fails for two reasons, so toSettableCivil is run again to tell an unusable date
        // from a skipped local time.
        if (!toSettableCivil(local, civil))
            return refuse("no date to set");
        return refuse("that local time does not exist in this time zone");
    }
    // A default reading is taken as a clock that could not be read.
    if (asOf == ClockReading{})
        return refuse("the clock could not be read");
    std::string outOfRange;
    const std::optional<std::int64_t> settable = settableNanoseconds(*moment, &outOfRange);
    if (!settable)
        return refuse(outOfRange);
    // Windows sets an absolute time: the moment, plus the time passed since
    // the reading on the counter.
    const std::int64_t target = *settable;
    // If an hour passed on the counter since `asOf`, the clock is set to the moment plus 3600 s.
    if (!setTo(target + (m_calls.counter() - asOf.boottimeNs), why))
        return false;
    const ClockReading after = read();
    const std::int64_t expected = target + (after.boottimeNs - asOf.boottimeNs);
    // Read back against the counter, the clock must be within one second of the target moved on by
    // the counter.
    if (std::llabs(after.realtimeNs - expected) > kSecondNs)
        return refuse("the clock did not keep the time it was set to");
    return true;
}

void Win32SystemClock::waitUntil(std::int64_t boottimeNs)
{
    // The counter is in nanoseconds; a time already passed gives no sleep.
    const std::int64_t left = boottimeNs - m_calls.counter();
    if (left > 0)
        m_calls.sleep(left);
}

bool Win32SystemClock::adjust(std::int64_t offsetNs, std::int64_t, std::string& method, std::string* why)
{
    // Always steps, whatever the threshold, since a slew cannot be kept up once the program ends.
    method = "step";
    return setTo(m_calls.systemTime() + offsetNs, why);
}

bool Win32SystemClock::claim(std::string* why)
{
    return m_calls.claim(why);
}

void Win32SystemClock::release()
{
    m_calls.release();
}

}  // namespace netclock
