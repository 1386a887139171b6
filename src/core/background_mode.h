#pragma once

#include "core/text.h"

#include <string_view>
#include <vector>

namespace netclock {

class BackgroundWindow;
class ReportBox;
class SyncPass;

// The command-line switch that selects background mode.
inline constexpr char kBackgroundSwitch[] = "-autosettime";

// True when a first argument selects background mode: the switch's bytes
// exactly, case and all, nothing trimmed. A missing argument counts as the
// empty text. The run-mode decision at start and every tick ask this.
bool isBackgroundSwitch(std::string_view firstArgument);

// Shown in front of the first report: "本程序将在后台每30分钟同步一次时间\r\n".
inline constexpr char kStartUpNotice[] =
    "\xB1\xBE\xB3\xCC\xD0\xF2\xBD\xAB\xD4\xDA\xBA\xF3\xCC\xA8\xC3\xBF"
    "30"
    "\xB7\xD6\xD6\xD3\xCD\xAC\xB2\xBD\xD2\xBB\xB4\xCE\xCA\xB1\xBC\xE4\r\n";

// Background mode: a full pass at start-up and on every tick of the
// window's timer, each reported in the report box. A tick that comes while
// a pass runs waits for it to end, so that passes never overlap.
class BackgroundMode {
public:
    static constexpr int kTickPeriodMs = 30 * 60 * 1000;

    // `arguments` is the program's argument list; it is read at every tick.
    BackgroundMode(const std::vector<Text>& arguments, SyncPass& pass, BackgroundWindow& window,
                   ReportBox& reports);

    // Full pass, timer started, then the report with the start-up notice.
    void startUp();
    // Full pass and its report, when the first argument is still the switch.
    void tick();

private:
    void reportAndGoOn(const Text& report);

    const std::vector<Text>& m_arguments;
    SyncPass& m_pass;
    BackgroundWindow& m_window;
    ReportBox& m_reports;
    bool m_tickWaiting = false;
};

}  // namespace netclock
