#pragma once

#include "core/text.h"

namespace netclock {

// Shows a pass report to the user in a modal message box with a single OK
// button.
class ReportBox {
public:
    virtual ~ReportBox() = default;

    // Shows `message` (GBK) and returns when the user has closed the box.
    // When a report box is already open, its message becomes `message` and
    // the call returns at once: there is never more than one box.
    virtual void show(const Text& message) = 0;
};

}  // namespace netclock
