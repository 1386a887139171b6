#pragma once

#include "core/network_clock.h"

#include <cstdint>

namespace netclock {

class SystemClock;
class TimeLineExtraction;
class TimePageRequest;

// The network time straight from the time service, and the clock set to it
// in this same process: the work of netclock-sync. One request per call.
//
// The extracted time goes through the text the time boxes show before
// anything looks at it, so what is checked and set is exactly what a box
// shows, to the second. The clock is set relative to the moment the answer
// arrived (see SystemClock::set), and an answer that took longer than
// kLongestAnswer from the request to the body in hand is not used to set
// the clock: the page tells the time of when it was made, and a late answer
// (a slow service, or a process stopped on the way) tells an old time.
//
// The page names a whole second, made at some moment between the request
// and the answer: at the answer's arrival the service's clock showed a time
// from the start of that second to its end plus the round trip. A clock
// that already lies there shows the network time as well as the page can
// tell it, and is left alone (clockInStep); stepping it to the start of the
// second would only make a right clock up to a second slow. The claim on
// the clock, the checks before the change and the range of what can be set
// are those of every change (core/clock_change.h). With `maxStepNs` above
// 0, a change larger than that either way is refused.
class ClockSetter final : public NetworkClock {
public:
    static constexpr std::int64_t kLongestAnswerNs = 5'000'000'000;

    ClockSetter(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock,
                std::int64_t maxStepNs = 0);

    SyncOutcome read() override;
    SyncOutcome readAndSet() override;

private:
    SyncOutcome fetch(bool set);

    TimePageRequest& m_request;
    TimeLineExtraction& m_extraction;
    SystemClock& m_clock;
    std::int64_t m_maxStepNs;
};

}  // namespace netclock
