/*
 * Runs the three kinds of pass over one asynchronous network call. Each public run refuses while
 * `m_running` is set, then hands `begin` a closure of its own box writes. `begin` marks the pass
 * running and busy and starts the call, and the call's callback clears both before running that
 * closure.
 */
#include "core/sync_pass.h"

#include "core/date_time.h"
#include "core/system_clock.h"
#include "core/busy_indicator.h"
#include "core/network_clock.h"
#include "core/time_boxes.h"

namespace netclock {

SyncPass::SyncPass(AsyncNetworkClock& network, const SystemClock& clock, TimeBoxes& boxes, BusyIndicator* busy)
    : m_network(network), m_clock(clock), m_boxes(boxes), m_busy(busy)
{
}

bool SyncPass::begin(bool set, std::function<void(const SyncOutcome&)> finish)
{
    // Set before `start`: a network clock that answers inside `start` runs the callback at once,
    // and a flag set after it would stay true.
    m_running = true;
    if (m_busy)
        m_busy->setBusy(true);
    m_network.start(set, [this, finish = std::move(finish)](const SyncOutcome& outcome) {
        // The pass has ended once its boxes are written; whatever `done`
        // does then (a report box that waits for the user, a new pass) comes
        // after it.
        m_running = false;
        if (m_busy)
            m_busy->setBusy(false);
        finish(outcome);
    });
    return true;
}

bool SyncPass::runGet(std::function<void()> done)
{
    if (m_running)
        return false;
    // Read before the call, so the local box shows the time at which the pass began.
    m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
    return begin(false, [this, done = std::move(done)](const SyncOutcome& outcome) {
        m_boxes.setNetworkTimeText(dateTimeToText(outcome.networkTime));
        if (done)
            done();
    });
}

bool SyncPass::runCalibrate(std::function<void()> done)
{
    if (m_running)
        return false;
    return begin(true, [this, done = std::move(done)](const SyncOutcome& outcome) {
        m_boxes.setNetworkTimeText(dateTimeToText(outcome.networkTime));
        m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
        if (done)
            done();
    });
}

bool SyncPass::runFull(std::function<void(const Text& report)> done)
{
    if (m_running)
        return false;
    return begin(true, [this, done = std::move(done)](const SyncOutcome& outcome) {
        m_boxes.setNetworkTimeText(dateTimeToText(outcome.networkTime));
        // Judged from the box read back, not from `outcome.networkTime`: a box text that reads as
        // the sentinel date gives the failure line.
        const Text firstLine =
            isSentinelDate(dateTimeFromText(m_boxes.networkTimeText())) ? kReportFetchFailed : kReportFetchOk;
        const Text secondLine = outcome.clockSet ? kReportSetOk : kReportSetFailed;
        m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
        if (done)
            done(firstLine + kReportLineBreak + secondLine);
    });
}

}  // namespace netclock
