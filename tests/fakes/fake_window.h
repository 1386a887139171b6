#pragma once

#include "core/background_window.h"
#include "core/time_boxes.h"

#include <string>
#include <vector>

namespace netclock::test {

// The main window as the pass and background mode see it: two boxes, the
// hide operation and the timer. Records every effect in `events`, which a
// test may share with other fakes to check the order of steps.
class FakeWindow final : public TimeBoxes, public BackgroundWindow {
public:
    explicit FakeWindow(std::vector<std::string>& events) : m_events(events) {}

    Text networkTimeText() const override
    {
        m_events.push_back("read network box");
        return networkBox;
    }
    void setNetworkTimeText(const Text& text) override
    {
        m_events.push_back("write network box");
        networkBox = showInNetworkBox.empty() ? text : showInNetworkBox;
    }
    void setLocalTimeText(const Text& text) override
    {
        m_events.push_back("write local box");
        localBox = text;
    }
    void hideWindow() override
    {
        m_events.push_back("hide window");
        visible = false;
    }
    void setTimerPeriod(int milliseconds) override
    {
        m_events.push_back("timer period " + std::to_string(milliseconds));
        timerPeriod = milliseconds;
    }

    Text networkBox;
    Text localBox;
    // When set, the network box shows this text whatever it is given, as a
    // box that cannot hold all of a value would.
    Text showInNetworkBox;
    bool visible = false;
    int timerPeriod = 0;

private:
    std::vector<std::string>& m_events;
};

}  // namespace netclock::test
