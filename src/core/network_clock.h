#pragma once

#include "core/date_time.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace netclock {

// What one exchange with the time service gave, and what became of the
// clock.
struct SyncOutcome {
    SyncOutcome() = default;
    // What a pass tells: the first four below.
    SyncOutcome(std::string host, DateTime networkTime, bool clockSet, std::string reason)
        : host(std::move(host)), networkTime(networkTime), clockSet(clockSet), reason(std::move(reason))
    {
    }

    // The time service asked: HOST or HOST:PORT.
    std::string host;
    // The network time as the network-time box shows it, read back from
    // that text: whole seconds, local time; the sentinel date when no time
    // could be read.
    DateTime networkTime = kSentinelDate;
    // True when the clock now shows the network time: it was set to it,
    // or it already showed it (clockInStep) and was left alone.
    bool clockSet = false;
    bool clockInStep = false;
    // Why no time was read, or why the clock was not set when it was to be;
    // one line of plain words, empty when nothing went wrong.
    std::string reason;

    // What a precise run tells besides (see PreciseSetter):
    // how far this clock is from the service's, in nanoseconds (positive:
    // this clock is behind), and the most that may be off;
    std::optional<std::int64_t> offsetNs;
    std::int64_t uncertaintyNs = 0;
    // "step" or "slew", how the clock was (or was to be) moved; empty when
    // it was left alone;
    std::string method;
    // the requests made, and where the time was read: "time line" or
    // "Date header".
    int requests = 1;
    std::string source;

    friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// The network time, and the clock set to it. The clock only ever gets the
// time fetched within the same call: no caller hands in a time to set.
class NetworkClock {
public:
    virtual ~NetworkClock() = default;

    // Fetches the network time. Never sets the clock.
    virtual SyncOutcome read() = 0;

    // Fetches the network time and sets the clock to it; the sentinel date
    // sets nothing.
    virtual SyncOutcome readAndSet() = 0;
};

// The same from another process, as the window asks it: the answer comes
// later, while the caller's event loop goes on.
class AsyncNetworkClock {
public:
    using Done = std::function<void(const SyncOutcome&)>;

    virtual ~AsyncNetworkClock() = default;

    // Fetches the network time, and with `set` sets the clock to it. Calls
    // `done` once with the outcome, when it is there (which may be before
    // start() returns). One call at a time. Destroying the clock ends a
    // call still running without calling `done`.
    virtual void start(bool set, Done done) = 0;
};

}  // namespace netclock
