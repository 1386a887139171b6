#include "core/second_edge.h"

#include <algorithm>
#include <limits>

namespace netclock {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

// Rounds up to a whole multiple of a second.
std::int64_t ceilToSecond(std::int64_t ns)
{
    const std::int64_t q = ns / kSecondNs;
    return (ns % kSecondNs > 0 ? q + 1 : q) * kSecondNs;
}

}  // namespace

SecondEdge findSecondEdge(EdgeProber& prober, const EdgeSearchLimits& limits)
{
    SecondEdge edge;
    // The service's clock minus the boot-time clock lies in [low, high).
    std::int64_t low = std::numeric_limits<std::int64_t>::min();
    std::int64_t high = std::numeric_limits<std::int64_t>::max();
    std::int64_t bestRoundTrip = std::numeric_limits<std::int64_t>::max();
    const std::int64_t start = prober.nowNs();
    std::int64_t next = start;

    while (edge.requests < limits.maxRequests) {
        const EdgeProbe probe = prober.probeAt(next);
        ++edge.requests;
        if (!probe.serviceSecond) {
            edge.failure = probe.failure;
            // Without an answer the search cannot go on; what was found
            // before stands.
            break;
        }
        const std::int64_t roundTrip = probe.receivedNs - probe.sentNs;
        const bool slow = edge.used > 0 && roundTrip > std::max(bestRoundTrip * limits.slowFactor,
                                                                bestRoundTrip + limits.slowExtraNs);
        if (!slow) {
            bestRoundTrip = std::min(bestRoundTrip, roundTrip);
            // The service made its answer between sending and receiving,
            // when its clock showed a time within that second.
            const std::int64_t second = *probe.serviceSecond * kSecondNs;
            low = std::max(low, second - probe.receivedNs);
            high = std::min(high, second + kSecondNs - probe.sentNs);
            ++edge.used;
            edge.lastServiceSecond = *probe.serviceSecond;
            if (low >= high) {
                // Answers that cannot all be true: the service's clock
                // jumped, or a round trip was far from even.
                edge.failure = "the answers disagree about the time";
                edge.used = 0;
                return edge;
            }
        }
        if (high - low <= limits.targetWidthNs)
            break;
        // The next request: when, by the middle of the window, the service's
        // clock ticks over, with the tick in the middle of its round trip.
        const std::int64_t guess = low + (high - low) / 2;
        const std::int64_t earliest = prober.nowNs() + limits.spacingNs;
        std::int64_t tick = ceilToSecond(earliest + bestRoundTrip / 2 + guess) - guess;
        next = tick - bestRoundTrip / 2;
        if (next - start > limits.timeLimitNs)
            break;
    }
    if (edge.used == 0) {
        if (edge.failure.empty())
            edge.failure = "no answer named a time";
        return edge;
    }
    edge.found = true;
    edge.serviceMinusBoottimeNs = low + (high - low) / 2;
    edge.uncertaintyNs = (high - low) / 2;
    return edge;
}

}  // namespace netclock
