/*
 * Collects the visible QMessageBox windows among the application's top-level widgets.
 */
#include "support/open_boxes.h"

#include <QApplication>

namespace netclock::test {

QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

}  // namespace netclock::test
