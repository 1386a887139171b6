#include "sync/background_mode.h"

#include "sync/background_window.h"
#include "sync/report_box.h"
#include "sync/sync_pass.h"

namespace netclock {

BackgroundMode::BackgroundMode(const std::vector<Text>& arguments, SyncPass& pass,
                               BackgroundWindow& window, ReportBox& reports)
    : m_arguments(arguments), m_pass(pass), m_window(window), m_reports(reports)
{
}

void BackgroundMode::startUp()
{
    const Text report = m_pass.runFull();
    // The period runs from here, before the box: the first tick falls due
    // 30 minutes after this pass, whether or not the box has been closed.
    m_window.setTimerPeriod(kTickPeriodMs);
    m_reports.show(kStartUpNotice + report);
}

void BackgroundMode::tick()
{
    // Only background start-up starts the timer, so the list is never empty
    // here; an empty one reads as the empty text all the same.
    const std::string_view first = m_arguments.empty() ? std::string_view{} : m_arguments.front();
    if (!textEquals(first, kBackgroundSwitch))
        return;
    m_window.hideWindow();
    m_reports.show(m_pass.runFull());
}

}  // namespace netclock
