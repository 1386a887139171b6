/*
 * Runs the sync program once per start() as a hidden child process whose output arrives through a
 * pipe, and hands the outcome back on the thread that built the object. startRun spawns the child
 * suspended, puts it in the kill-on-close job and resumes it. A worker thread runs finishRun,
 * which drains the pipe on a second thread and waits out the time limit, then posts
 * kRunEndedMessage to a message-only window. notifyProcedure joins the worker, closes the process
 * handle and calls finish(), which calls `done` once. m_run is written by the worker and read only
 * after that join.
 */
#include "win32ui/sync_process.h"

#include "platform/windows_text.h"
#include "win32ui/window_class.h"

#include <cstdio>
#include <vector>

namespace netclock {
namespace {

// A private message above WM_APP, handled only by notifyProcedure.
constexpr UINT kRunEndedMessage = WM_APP + 1;
constexpr wchar_t kNotifyClass[] = L"NetclockSyncRunNotify";

// A program started with its output on a pipe: the process and the pipe's
// reading end; the reason when it could not be started.
struct StartedRun {
    // On success process and output are set and failure is empty; on any failure process stays
    // null and failure holds the reason.
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    std::string failure;
};

std::string lastErrorText(const std::string& what)
{
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

// Opened inheritable so the child can receive it as a standard handle; on failure this returns
// INVALID_HANDLE_VALUE.
HANDLE inheritableNul(DWORD access)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

StartedRun startRun(const std::wstring& program, const std::vector<std::string>& arguments, HANDLE job)
{
    StartedRun run;
    const std::string name = utf8Of(program);
    // Checked before any pipe is made, so a missing path and a directory each get a reason of
    // their own.
    const DWORD attributes = GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        run.failure = name + " cannot be started: no such file";
        return run;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        run.failure = name + " cannot be started: not an executable file";
        return run;
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.failure = lastErrorText(name + " cannot be started: no pipe");
        return run;
    }
    // Only the child's end is inherited.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = inheritableNul(GENERIC_READ);
    HANDLE errors = inheritableNul(GENERIC_WRITE);

    // Arguments are the program's own, plain words: quoting the path is enough.
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::string& argument : arguments)
        commandLine += L" " + wideOf(argument);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errors;
    PROCESS_INFORMATION started{};
    // Handles are inherited so the child gets the pipe and NUL ends; suspended, so it can join the
    // job before it runs.
    const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    // Read before the CloseHandle calls below, which can overwrite GetLastError().
    const std::string why = ok ? std::string() : lastErrorText(name + " cannot be started");
    // The parent must drop its copy of the write end: otherwise ReadFile on readEnd would never
    // see the pipe end when the child exits, and the reader would block.
    CloseHandle(writeEnd);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (errors != INVALID_HANDLE_VALUE)
        CloseHandle(errors);
    if (!ok) {
        CloseHandle(readEnd);
        run.failure = why;
        return run;
    }
    // In the job before it runs a single instruction: it cannot outlive us.
    if (job)
        AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    run.process = started.hProcess;
    run.output = readEnd;
    return run;
}

// Reads the run's output to its end and waits for it, ending it past
// `limit` or past the output bound. Closes both handles' use but not the
// process handle, which the caller owns.
SyncProgramRun finishRun(HANDLE process, HANDLE output, std::chrono::milliseconds limit, const std::string& name)
{
    std::string collected;
    bool tooMuch = false;
    // Reads until ReadFile fails or returns 0 bytes at the pipe's end. Once past
    // kLongestSyncReport it ends the process but keeps draining and discarding, so the child never
    // blocks on a full pipe.
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            if (tooMuch)
                continue;
            collected.append(buffer, got);
            if (collected.size() > kLongestSyncReport) {
                tooMuch = true;
                TerminateProcess(process, 1);
            }
        }
    });
    SyncProgramRun run;
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    // Both a timeout and a failed wait end the process. The second wait makes sure it has gone
    // before the reader is joined.
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        run.failure = syncRunPastTimeLimit(name, limit);
    }
    reader.join();
    CloseHandle(output);
    // A time-limit failure wins over too much output. Too much output alone ends the process with
    // code 1, so the wait succeeds and the bound is reported here.
    if (!run.failure.empty())
        return run;
    if (tooMuch) {
        run.failure = syncRunWroteTooMuch(name);
        return run;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    run.ended = true;
    run.exitCode = static_cast<int>(exitCode);
    run.output = std::move(collected);
    return run;
}

HANDLE killOnCloseJob()
{
    // When the last handle to the job closes, in the destructor or when this process ends, every
    // run in it is ended. If the job cannot be made, runs go unassigned.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

}  // namespace

Win32SyncProgram::Win32SyncProgram(std::wstring programPath, std::chrono::milliseconds timeLimit)
    : m_program(std::move(programPath)), m_timeLimit(timeLimit), m_job(killOnCloseJob())
{
    // A message-only window, never shown; it only receives the posted end-of-run message on this
    // thread.
    registerWindowClass(kNotifyClass, notifyProcedure, -1);
    m_notify = CreateWindowExW(0, kNotifyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    // Lets the static procedure find this object; messages handled before this line find null and
    // are ignored.
    SetWindowLongPtrW(m_notify, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32SyncProgram::~Win32SyncProgram()
{
    // The worker is joined first, so nothing posts to the window after it is destroyed.
    cancel();
    DestroyWindow(m_notify);
    if (m_job)
        CloseHandle(m_job);
}

void Win32SyncProgram::cancel()
{
    // Cleared first, so this run's `done` is never called, even by finish().
    m_done = nullptr;
    if (!m_worker.joinable())
        return;
    TerminateProcess(m_process, 1);
    m_worker.join();
    CloseHandle(m_process);
    m_process = nullptr;
}

void Win32SyncProgram::start(bool set, Done done)
{
    // A run must not already be going: move-assigning to a joinable std::thread calls
    // std::terminate.
    m_done = std::move(done);
    StartedRun started = startRun(m_program, syncRunArguments(set), m_job);
    // A failed start is reported at once: `done` runs before start() returns, with a run not
    // ended, exit code -1 and no output.
    if (!started.process) {
        m_run = SyncProgramRun{false, -1, {}, started.failure};
        finish();
        return;
    }
    m_process = started.process;
    m_worker = std::thread([this, output = started.output] {
        m_run = finishRun(m_process, output, m_timeLimit, utf8Of(m_program));
        // Posted after m_run is written; the join in notifyProcedure makes that write visible to
        // this thread.
        PostMessageW(m_notify, kRunEndedMessage, 0, 0);
    });
}

LRESULT CALLBACK Win32SyncProgram::notifyProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kRunEndedMessage)
        return DefWindowProcW(window, message, wParam, lParam);
    auto* self = reinterpret_cast<Win32SyncProgram*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A run that cancel() ended has been joined already.
    if (self && self->m_worker.joinable()) {
        self->m_worker.join();
        CloseHandle(self->m_process);
        self->m_process = nullptr;
        self->finish();
    }
    return 0;
}

void Win32SyncProgram::finish()
{
    const SyncOutcome outcome = outcomeOfRun(m_run);
    std::fputs(problemLineOf(outcome).c_str(), stderr);
    // Moved out before the call, so `done` may start another run, which sets a new m_done without
    // touching this one.
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(outcome);
}

}  // namespace netclock
