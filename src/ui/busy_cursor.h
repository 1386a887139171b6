#pragma once

#include "sync/busy_indicator.h"

namespace netclock {

// Shows the wait cursor over the program's windows while busy.
class BusyCursor final : public BusyIndicator {
public:
    ~BusyCursor() override;
    void setBusy(bool busy) override;

private:
    bool m_busy = false;
};

}  // namespace netclock
