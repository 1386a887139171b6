#pragma once

namespace netclock {

// Ends the event loop, with exit code 0, when the process receives SIGTERM,
// SIGINT or SIGHUP. The loop ends between handlers, never inside a pass, so
// `log` is never left half-written. Call once, after the application object
// exists.
void quitOnTerminationSignals();

}  // namespace netclock
