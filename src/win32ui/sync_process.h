#pragma once

#include "core/network_clock.h"
#include "core/sync_report.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace netclock {

// AsyncNetworkClock through netclock-sync.exe, the Windows counterpart of
// the Qt window's SyncProgram: each call runs the program once with no
// console window, its input NUL, its output read through a pipe by a
// thread of its own, so the window's thread goes on; the answer comes back
// as a message to the window's thread. A run past the time limit or with
// more output than the bound is ended; every way it can fail gives the
// sentinel date and a clock not set, with the reason (core/sync_report.h).
// The runs belong to a job object that ends them when this process ends.
class Win32SyncProgram final : public AsyncNetworkClock {
public:
    explicit Win32SyncProgram(std::wstring programPath, std::chrono::milliseconds timeLimit = kSyncRunTimeLimit);
    ~Win32SyncProgram() override;
    Win32SyncProgram(const Win32SyncProgram&) = delete;
    Win32SyncProgram& operator=(const Win32SyncProgram&) = delete;

    void start(bool set, Done done) override;

    // Ends a run still going, without calling its `done`.
    void cancel();

private:
    static LRESULT CALLBACK notifyProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void finish();

    std::wstring m_program;
    std::chrono::milliseconds m_timeLimit;
    HANDLE m_job = nullptr;
    HWND m_notify = nullptr;
    HANDLE m_process = nullptr;  // the run going on, while m_worker runs
    std::thread m_worker;
    SyncProgramRun m_run;  // written by m_worker, read once it has ended
    Done m_done;
};

}  // namespace netclock
