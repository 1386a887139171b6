#pragma once

namespace netclock {

// Tells the user that a sync is under way: the window goes on answering
// while netclock-sync runs, but what would start another sync is off and
// the cursor shows it is busy until the pass ends.
class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    virtual void setBusy(bool busy) = 0;
};

}  // namespace netclock
