#pragma once

#include "core/background_window.h"
#include "core/time_boxes.h"

#include <string>
#include <vector>

namespace netclock::test {

// The main window as the pass and background mode see it: two boxes, the
// hide operation and the timer. Records every effect in `events`, which a
// test may share with other fakes to check the order of steps, or in a list
// of its own. With `recording` off it keeps only the state (the last texts,
// the timer, whether it shows), for long runs of passes.
class FakeWindow final : public TimeBoxes, public BackgroundWindow {
public:
    FakeWindow() = default;
    explicit FakeWindow(std::vector<std::string>& events) : m_events(&events) {}
    FakeWindow(const FakeWindow&) = delete;
    FakeWindow& operator=(const FakeWindow&) = delete;

    Text networkTimeText() const override
    {
        record("read network box");
        return networkBox;
    }
    void setNetworkTimeText(const Text& text) override
    {
        record("write network box");
        networkBox = showInNetworkBox.empty() ? text : showInNetworkBox;
    }
    void setLocalTimeText(const Text& text) override
    {
        record("write local box");
        localBox = text;
    }
    void hideWindow() override
    {
        record("hide window");
        visible = false;
    }
    void setTimerPeriod(int milliseconds) override
    {
        if (recording)
            m_events->push_back("timer period " + std::to_string(milliseconds));
        timerPeriod = milliseconds;
    }

    Text networkBox;
    Text localBox;
    // When set, the network box shows this text whatever it is given, as a
    // box that cannot hold all of a value would.
    Text showInNetworkBox;
    bool visible = false;
    int timerPeriod = 0;
    bool recording = true;

private:
    void record(const char* event) const
    {
        if (recording)
            m_events->push_back(event);
    }

    mutable std::vector<std::string> m_ownEvents;
    std::vector<std::string>* m_events = &m_ownEvents;
};

}  // namespace netclock::test
