#pragma once

#include "core/report_box.h"

#include <QPointer>

class QMessageBox;

namespace netclock {

// The report box on the desktop: a modal message box with one OK button.
// While a box is open, a further report replaces its text instead of
// opening a second box on top, so a background process nobody attends to
// keeps exactly one box on screen, showing the latest report.
class ReportMessageBox final : public ReportBox {
public:
    void show(const Text& message) override;

private:
    QPointer<QMessageBox> m_open;
};

}  // namespace netclock
