#pragma once

#include "core/network_clock.h"
#include "core/second_edge.h"
#include "core/system_clock.h"

#include <cstdint>

namespace netclock {

class TimeLineExtraction;
class TimePageRequest;

// The network time to a fraction of a second, and the clock moved by the
// difference: netclock-sync --precise. A page names whole seconds only, so
// one request tells the service's time within a second; several requests,
// each timed for the moment the service's clock should tick over (see
// findSecondEdge()), tell it within a few milliseconds on a good network.
//
// Each answer is read as a pass reads it, from its time line; where the
// page has none, the answer's Date header serves. The clock is moved the
// way careful time tools move it: stepped when it is off by more than the
// step threshold, slewed otherwise, so that it never jumps under running
// programs for a small difference. The same trust rules as a pass: only
// the configured service, and the offset always comes from the requests of
// this very call, measured and applied under one claim on the clock
// (core/clock_change.h). The Date header counts only from a fresh success:
// a 2xx answer without Age. With `maxStepNs` above 0, a larger offset
// either way is refused.
class PreciseSetter final : public NetworkClock {
public:
    PreciseSetter(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock,
                  std::int64_t stepAboveNs, EdgeSearchLimits limits = {}, std::int64_t maxStepNs = 0);

    // The offset, with the clock left alone.
    SyncOutcome read() override;
    // The offset, and the clock moved by it, unless the answers leave it
    // uncertain by more than kMostUncertainNs.
    SyncOutcome readAndSet() override;

    // The answers always bracket the service's time, however late they
    // come: a slow network, or a caller who stops this process on its way,
    // only widens the bracket, and the offset is off by half its width at
    // most. Past this, no better than a whole-second pass, the clock is
    // left alone.
    static constexpr std::int64_t kMostUncertainNs = 1'000'000'000;

private:
    // The offset, and the reading right after the last answer.
    SyncOutcome measure(ClockReading& measuredAt);

    TimePageRequest& m_request;
    TimeLineExtraction& m_extraction;
    SystemClock& m_clock;
    std::int64_t m_stepAboveNs;
    EdgeSearchLimits m_limits;
    std::int64_t m_maxStepNs;
};

}  // namespace netclock
