/*
 * Runs one pass of a window action. Each pass fills the local and network time boxes, with the
 * busy indicator on for the whole pass. runGet only reads. runCalibrate reads and sets the clock,
 * then shows the local time afterwards. runFull does the same and returns a two-line report.
 */
#include "sync/sync_pass.h"

#include "nettime/date_time.h"
#include "platform/system_clock.h"
#include "sync/busy_indicator.h"
#include "sync/network_clock.h"
#include "sync/time_boxes.h"

namespace netclock {

namespace {

// Turns the indicator on for its lifetime and off when the scope ends, even through an exception;
// a null indicator is skipped.
class BusyScope {
public:
    explicit BusyScope(BusyIndicator* busy) : m_busy(busy)
    {
        if (m_busy)
            m_busy->setBusy(true);
    }
    ~BusyScope()
    {
        if (m_busy)
            m_busy->setBusy(false);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    BusyIndicator* m_busy;
};

}  // namespace

SyncPass::SyncPass(NetworkClock& network, const SystemClock& clock, TimeBoxes& boxes, BusyIndicator* busy)
    : m_network(network), m_clock(clock), m_boxes(boxes), m_busy(busy)
{
}

void SyncPass::runGet()
{
    const BusyScope busy(m_busy);
    m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
    m_boxes.setNetworkTimeText(dateTimeToText(m_network.read().networkTime));
}

void SyncPass::runCalibrate()
{
    const BusyScope busy(m_busy);
    m_boxes.setNetworkTimeText(dateTimeToText(m_network.readAndSet().networkTime));
    // The local time is read after the set, so the box shows the clock as just set.
    m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
}

Text SyncPass::runFull()
{
    const BusyScope busy(m_busy);
    const SyncOutcome outcome = m_network.readAndSet();
    m_boxes.setNetworkTimeText(dateTimeToText(outcome.networkTime));
    // The first line is judged from the box's text read back, so the report agrees with what the
    // box shows.
    const Text firstLine =
        isSentinelDate(dateTimeFromText(m_boxes.networkTimeText())) ? kReportFetchFailed : kReportFetchOk;
    const Text secondLine = outcome.clockSet ? kReportSetOk : kReportSetFailed;
    m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
    return firstLine + kReportLineBreak + secondLine;
}

}  // namespace netclock
