#include "core/background_mode.h"

#include "core/background_window.h"
#include "core/report_box.h"
#include "core/sync_pass.h"

namespace netclock {

bool isBackgroundSwitch(std::string_view firstArgument)
{
    return firstArgument == kBackgroundSwitch;
}

BackgroundMode::BackgroundMode(const std::vector<Text>& arguments, SyncPass& pass,
                               BackgroundWindow& window, ReportBox& reports)
    : m_arguments(arguments), m_pass(pass), m_window(window), m_reports(reports)
{
}

void BackgroundMode::startUp()
{
    m_pass.runFull([this](const Text& report) {
        // The period runs from here, before the box: the first tick falls
        // due 30 minutes after this pass, whether or not the box has been
        // closed.
        m_window.setTimerPeriod(kTickPeriodMs);
        m_reports.show(kStartUpNotice + report);
    });
}

void BackgroundMode::tick()
{
    // Only background start-up starts the timer, so the list is never empty
    // here; an empty one reads as the empty text all the same.
    const std::string_view first = m_arguments.empty() ? std::string_view{} : m_arguments.front();
    if (!isBackgroundSwitch(first))
        return;
    if (m_pass.running()) {
        m_tickWaiting = true;
        return;
    }
    m_window.hideWindow();
    m_pass.runFull([this](const Text& report) { reportAndGoOn(report); });
}

void BackgroundMode::reportAndGoOn(const Text& report)
{
    // A tick that came during the pass runs now, before the box, which may
    // wait for the user: its report then goes into that same box.
    if (m_tickWaiting) {
        m_tickWaiting = false;
        tick();
    }
    m_reports.show(report);
}

}  // namespace netclock
