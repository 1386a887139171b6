#include "sync/sync_pass.h"

#include "nettime/date_time.h"
#include "nettime/time_line_extraction.h"
#include "nettime/time_page_request.h"
#include "platform/system_clock.h"
#include "sync/busy_indicator.h"
#include "sync/time_boxes.h"

namespace netclock {

namespace {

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

SyncPass::SyncPass(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock,
                   TimeBoxes& boxes, BusyIndicator* busy)
    : m_request(request), m_extraction(extraction), m_clock(clock), m_boxes(boxes), m_busy(busy)
{
}

// The network-time box carries the value from the extraction to the clock:
// every step after it reads the box back, so what is checked and set is
// exactly what the user sees, to the second.

void SyncPass::runGet()
{
    const BusyScope busy(m_busy);
    m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
    m_boxes.setNetworkTimeText(dateTimeToText(m_extraction.extract(m_request.fetch())));
}

void SyncPass::runCalibrate()
{
    const BusyScope busy(m_busy);
    m_boxes.setNetworkTimeText(dateTimeToText(m_extraction.extract(m_request.fetch())));
    m_clock.set(dateTimeFromText(m_boxes.networkTimeText()));
    m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
}

Text SyncPass::runFull()
{
    const BusyScope busy(m_busy);
    m_boxes.setNetworkTimeText(dateTimeToText(m_extraction.extract(m_request.fetch())));
    const Text firstLine =
        isSentinelDate(dateTimeFromText(m_boxes.networkTimeText())) ? kReportFetchFailed : kReportFetchOk;
    // The sentinel date goes to the clock too; the clock refuses it.
    const Text secondLine =
        m_clock.set(dateTimeFromText(m_boxes.networkTimeText())) ? kReportSetOk : kReportSetFailed;
    m_boxes.setLocalTimeText(dateTimeToText(m_clock.now()));
    return firstLine + kReportLineBreak + secondLine;
}

}  // namespace netclock
