#pragma once

namespace netclock {

// Tells the user that the program is busy: a pass holds the event thread
// from its first step to its last, so the window cannot respond meanwhile.
class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    virtual void setBusy(bool busy) = 0;
};

}  // namespace netclock
