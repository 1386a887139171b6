#pragma once

#include <QList>
#include <QMessageBox>

namespace netclock::test {

// The message boxes on screen now, among the top-level widgets.
QList<QMessageBox*> openBoxes();

}  // namespace netclock::test
