#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace netclock {

// Finding the moment a time service's clock ticks over to the next second,
// from answers that name whole seconds only.
//
// Times are nanoseconds: `sent` and `received` on this machine's boot-time
// clock, `serviceSecond` as seconds since 1970-01-01 00:00 UTC on the
// service's clock. The service made its answer at some moment between
// sending and receiving, nothing more is assumed: a slow or uneven round
// trip widens what is known, and never moves it. Requests are timed for the
// middle of the round trip.

// One timed request.
struct EdgeProbe {
    std::int64_t sentNs = 0;
    std::int64_t receivedNs = 0;
    // The whole second the answer names; nothing when it names none.
    std::optional<std::int64_t> serviceSecond;
    // Why it names none, in a few words.
    std::string failure;
};

// Makes the requests for the search.
class EdgeProber {
public:
    virtual ~EdgeProber() = default;
    // The boot-time clock now.
    virtual std::int64_t nowNs() = 0;
    // Waits until the boot-time clock shows `atNs` (at once when that has
    // passed), then makes one request and times it.
    virtual EdgeProbe probeAt(std::int64_t atNs) = 0;
};

struct EdgeSearchLimits {
    int maxRequests = 8;
    // The search stops once the service's second edge lies within a window
    // this wide: the middle of it is then this close to the truth, within
    // half the window.
    std::int64_t targetWidthNs = 40'000'000;
    // At least this long between two requests, so that a fleet does not
    // hammer the service.
    std::int64_t spacingNs = 50'000'000;
    // An answer whose round trip took this many times the best one's (and
    // at least `slowExtraNs` longer) tells too little: it is not used.
    int slowFactor = 3;
    std::int64_t slowExtraNs = 5'000'000;
    // The search gives up its further requests after this long, and keeps
    // what it found.
    std::int64_t timeLimitNs = 6'000'000'000;
};

struct SecondEdge {
    bool found = false;
    // The service's clock minus this machine's boot-time clock: the
    // service's time at boot time m is m + serviceMinusBoottimeNs.
    std::int64_t serviceMinusBoottimeNs = 0;
    // How far that may be off at most: half the window the edge was found
    // in.
    std::int64_t uncertaintyNs = 0;
    int requests = 0;  // made, used or not
    int used = 0;      // whose answers counted
    // The second named by the last answer that counted.
    std::int64_t lastServiceSecond = 0;
    std::string failure;  // when not found: why
};

// Brackets the service's second edge ever more tightly: each request goes
// out when, by what is known so far, the service's clock should tick over
// in the middle of its round trip, so that each answer halves the window.
// Stops at the target width, the request limit or the time limit.
SecondEdge findSecondEdge(EdgeProber& prober, const EdgeSearchLimits& limits);

}  // namespace netclock
