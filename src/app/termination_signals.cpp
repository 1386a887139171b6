/*
 * Turns the termination-signal descriptor into an event-loop quit: a read notifier on it drains
 * what it can read and exits the loop with code 0.
 */
#include "app/termination_signals.h"

#include "platform/signal_pipe.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

namespace netclock {

void quitOnTerminationSignals()
{
    const int fd = terminationSignalDescriptor();
    // With no descriptor, no notifier is made.
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
        char buffer[16];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::exit(0);
    });
}

}  // namespace netclock
