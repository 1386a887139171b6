#pragma once

#include "sync/network_clock.h"

#include <string>
#include <vector>

namespace netclock::test {

// A network clock that answers every call with `outcome` (clockSet only
// for readAndSet()) and records each call in `events`, shared with other
// fakes to check the order of steps.
class FakeNetworkClock final : public NetworkClock {
public:
    explicit FakeNetworkClock(std::vector<std::string>& events) : m_events(events) {}

    SyncOutcome read() override
    {
        m_events.push_back("read network time");
        SyncOutcome answer = outcome;
        answer.clockSet = false;
        return answer;
    }
    SyncOutcome readAndSet() override
    {
        m_events.push_back("read network time and set clock");
        return outcome;
    }

    SyncOutcome outcome;

private:
    std::vector<std::string>& m_events;
};

}  // namespace netclock::test
