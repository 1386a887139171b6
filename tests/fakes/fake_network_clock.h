#pragma once

#include "core/network_clock.h"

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

// The same as the window sees it, answering later: at once when
// `answerAtOnce` is true, otherwise when the test calls answer().
class FakeAsyncNetworkClock final : public AsyncNetworkClock {
public:
    explicit FakeAsyncNetworkClock(std::vector<std::string>& events) : m_clock(events) {}

    void start(bool set, Done done) override
    {
        ++calls;
        m_pendingSet = set;
        m_pending = std::move(done);
        if (answerAtOnce)
            answer();
    }

    // Answers the call that waits, if any.
    void answer()
    {
        if (!m_pending)
            return;
        Done done = std::move(m_pending);
        m_pending = nullptr;
        m_clock.outcome = outcome;
        done(m_pendingSet ? m_clock.readAndSet() : m_clock.read());
    }

    bool waiting() const { return static_cast<bool>(m_pending); }

    SyncOutcome outcome;
    bool answerAtOnce = true;
    int calls = 0;

private:
    FakeNetworkClock m_clock;
    Done m_pending;
    bool m_pendingSet = false;
};

// A NetworkClock of the same process (netclock-sync's, say) behind the
// window's interface, answering at once.
class ImmediateNetworkClock final : public AsyncNetworkClock {
public:
    explicit ImmediateNetworkClock(NetworkClock& inner) : m_inner(inner) {}
    void start(bool set, Done done) override { done(set ? m_inner.readAndSet() : m_inner.read()); }

private:
    NetworkClock& m_inner;
};

}  // namespace netclock::test
