#include "ui/busy_cursor.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace netclock {
namespace {

// A pass holds the event thread, so the event loop does not get to send the
// cursor change to the X server before the pass ends; send it now.
void flushWindowSystem()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection())
        xcb_flush(x11->connection());
}

}  // namespace

BusyCursor::~BusyCursor()
{
    setBusy(false);
}

void BusyCursor::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        flushWindowSystem();
    } else {
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace netclock
