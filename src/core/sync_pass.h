#pragma once

#include "core/text.h"

#include <functional>

namespace netclock {

class AsyncNetworkClock;
class BusyIndicator;
class SystemClock;
class TimeBoxes;
struct SyncOutcome;

// Fixed texts of the pass report, GBK.
inline constexpr char kReportFetchOk[] =
    "\xC8\xA1\xCD\xF8\xC2\xE7\xCA\xB1\xBC\xE4\xB3\xC9\xB9\xA6";  // 取网络时间成功
inline constexpr char kReportFetchFailed[] =
    "\xC8\xA1\xCD\xF8\xC2\xE7\xCA\xB1\xBC\xE4\xB3\xF6\xB4\xED";  // 取网络时间出错
inline constexpr char kReportSetOk[] = "\xC9\xE8\xD6\xC3\xB3\xC9\xB9\xA6";  // 设置成功
// 更改本机时间出错，请用管理员帐号或者让杀毒软件允许调整
inline constexpr char kReportSetFailed[] =
    "\xB8\xFC\xB8\xC4\xB1\xBE\xBB\xFA\xCA\xB1\xBC\xE4\xB3\xF6\xB4\xED\xA3\xAC"
    "\xC7\xEB\xD3\xC3\xB9\xDC\xC0\xED\xD4\xB1\xD5\xCA\xBA\xC5\xBB\xF2\xD5\xDF"
    "\xC8\xC3\xC9\xB1\xB6\xBE\xC8\xED\xBC\xFE\xD4\xCA\xD0\xED\xB5\xF7\xD5\xFB";
inline constexpr char kReportLineBreak[] = "\r\n";

// One synchronisation pass in its three kinds, as the window runs it. Shows
// no box itself.
//
// The network time and the setting of the clock come from `network` in one
// call, so that the time set is always the time just fetched; the pass
// shows what that call reports in the boxes. The call ends later: the
// window's event loop goes on meanwhile, and the pass ends when the answer
// is there. Only one pass runs at a time. `clock` is only read, for the
// local-time box.
class SyncPass {
public:
    // `busy`, when given, is set from the start of every pass to its end.
    SyncPass(AsyncNetworkClock& network, const SystemClock& clock, TimeBoxes& boxes, BusyIndicator* busy = nullptr);

    bool running() const { return m_running; }

    // Each starts a pass of its kind and returns true, unless a pass is
    // running: then it does nothing and returns false. `done` runs when the
    // pass has ended.
    //  - get: local time, then network time, into the boxes; never sets the clock;
    //  - calibrate: network time fetched and set, into its box, then local time;
    //  - full: as calibrate, with the check; `done` gets the two-line pass report.
    bool runGet(std::function<void()> done = {});
    bool runCalibrate(std::function<void()> done = {});
    bool runFull(std::function<void(const Text& report)> done);

private:
    // Starts the call and runs `finish` with its outcome.
    bool begin(bool set, std::function<void(const SyncOutcome&)> finish);

    AsyncNetworkClock& m_network;
    const SystemClock& m_clock;
    TimeBoxes& m_boxes;
    BusyIndicator* m_busy;
    bool m_running = false;
};

}  // namespace netclock
