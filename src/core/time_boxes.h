#pragma once

#include "core/text.h"

namespace netclock {

// The two time boxes of the main window, as the synchronisation pass sees
// them. Texts are GBK.
class TimeBoxes {
public:
    virtual ~TimeBoxes() = default;
    virtual Text networkTimeText() const = 0;
    virtual void setNetworkTimeText(const Text& text) = 0;
    virtual void setLocalTimeText(const Text& text) = 0;
};

}  // namespace netclock
