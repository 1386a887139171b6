#pragma once

namespace netclock {

// What background mode needs of the main window.
class BackgroundWindow {
public:
    virtual ~BackgroundWindow() = default;
    virtual void hideWindow() = 0;
    // Starts the window's timer with the given period in milliseconds.
    virtual void setTimerPeriod(int milliseconds) = 0;
};

}  // namespace netclock
