/*
 * Runs a program at an absolute path through posix_spawn and collects its standard output from a
 * pipe, under a byte cap and a deadline. runProgram opens a close-on-exec pipe, has SpawnSettings
 * wire the child's descriptors and signals, spawns, then drops its own write end so that readAll
 * meets end of file once the child's output closes. Any outcome of readAll but Complete kills the
 * child with SIGKILL, and waitForExit reaps it before the result is filled in. Descriptor closes
 * both pipe ends on every return path.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

// POSIX names this variable without declaring it in a header; passing it to posix_spawn gives the
// child this process's environment.
extern char** environ;

namespace netclock {
namespace {

using Clock = std::chrono::steady_clock;

// Owns a file descriptor and closes it once.
class Descriptor {
public:
    // -1 means nothing is owned, and close() then does nothing.
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Reset so that the destructor after an explicit close() cannot close a number that a
        // later open has reused.
        m_fd = -1;
    }

private:
    int m_fd;
};

class SpawnSettings {
public:
    SpawnSettings()
    {
        m_ready = ::posix_spawn_file_actions_init(&m_actions) == 0;
        // Both initialisations run; m_ready is false if either failed, and prepare() then fails as
        // well.
        m_ready = ::posix_spawnattr_init(&m_attributes) == 0 && m_ready;
    }
    ~SpawnSettings()
    {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Standard output into `outputFd`, standard input from /dev/null, and
    // no other descriptor of this process (the window system's connection,
    // say) left open in the child; it starts with no signal blocked and
    // SIGPIPE at its default.
    bool prepare(int outputFd)
    {
        // An empty mask for the child, and a set holding only SIGPIPE, whose disposition goes back
        // to default even if this process ignores it.
        sigset_t none;
        sigset_t pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        return m_ready && ::posix_spawn_file_actions_adddup2(&m_actions, outputFd, STDOUT_FILENO) == 0 &&
               ::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
               ::posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0 &&
               ::posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&m_attributes, &pipe) == 0 &&
               ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    bool m_ready = false;
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

enum class Outcome { Complete, TooLarge, Late, Failed };

// Reads until the end of the pipe, for at most `maxBytes` bytes and until
// `deadline`.
Outcome readAll(int fd, std::string& into, std::size_t maxBytes, Clock::time_point deadline)
{
    char buffer[64 * 1024];
    for (;;) {
        // Rounded up so that 0.4 ms left still polls for 1 ms; Late comes only once the deadline
        // has truly passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Outcome::Late;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR)
            return Outcome::Failed;
        // A timeout (0) or EINTR goes round again, and the time left is recomputed; after a
        // timeout it is at most zero, so the next turn returns Late.
        if (polled <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Reached also on POLLHUP: once every write end is closed, read gives 0.
        if (got == 0)
            return Outcome::Complete;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Outcome::Failed;
        }
        // into never exceeds maxBytes, so the subtraction cannot wrap: with maxBytes 100, 90 held
        // and 20 read, this returns TooLarge and the 20 bytes are dropped.
        if (static_cast<std::size_t>(got) > maxBytes - into.size())
            return Outcome::TooLarge;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

int waitForExit(pid_t pid)
{
    int status = 0;
    // Retried on EINTR only; -1 makes runProgram report that it cannot wait.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

}  // namespace

ProgramRun runProgram(const std::string& path, const std::vector<std::string>& arguments,
                      std::size_t maxOutputBytes, std::chrono::milliseconds timeLimit)
{
    ProgramRun run;
    if (path.empty() || path.front() != '/') {
        run.failure = "no absolute path to run: '" + path + "'";
        return run;
    }
    // Taken before the pipe and the spawn, so the limit covers start-up too.
    const Clock::time_point deadline = Clock::now() + timeLimit;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.failure = std::string("no pipe: ") + std::strerror(errno);
        return run;
    }
    Descriptor readEnd(pipeFds[0]);
    Descriptor writeEnd(pipeFds[1]);
    SpawnSettings settings;
    if (!settings.prepare(writeEnd.get())) {
        run.failure = "cannot prepare to start " + path;
        return run;
    }

    // Copies, because argv needs non-const char*; they must stay alive until posix_spawn returns.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, not fork: the window has threads of the window system,
    // and nothing but exec may run in a forked copy of such a process.
    const int spawned = ::posix_spawn(&pid, path.c_str(), settings.actions(), settings.attributes(), argv.data(),
                                      environ);
    // Only the child may hold the write end, so that its end is the end of
    // the output.
    writeEnd.close();
    // No child exists, so there is nothing to kill or wait for; readEnd closes as it goes out of
    // scope.
    if (spawned != 0) {
        run.failure = "cannot start " + path + ": " + std::strerror(spawned);
        return run;
    }

    const Outcome outcome = readAll(readEnd.get(), run.output, maxOutputBytes, deadline);
    // Killed before the wait, which would otherwise block on a child that has not ended; the pid
    // stays unreused until it is reaped, so the signal cannot reach another process.
    if (outcome != Outcome::Complete)
        ::kill(pid, SIGKILL);
    readEnd.close();
    const int status = waitForExit(pid);
    switch (outcome) {
    case Outcome::Complete:
        break;
    case Outcome::TooLarge:
        run.failure = path + " wrote more than " + std::to_string(maxOutputBytes) + " bytes";
        return run;
    case Outcome::Late:
        run.failure = path + " did not end within " + std::to_string(timeLimit.count()) + " ms";
        return run;
    case Outcome::Failed:
        run.failure = std::string("cannot read what ") + path + " wrote: " + std::strerror(errno);
        return run;
    }
    // A Complete read only means the output closed; the child can still have ended by a signal,
    // and a -1 status from waitForExit matches neither branch.
    if (status >= 0 && WIFEXITED(status)) {
        run.ended = true;
        run.exitCode = WEXITSTATUS(status);
    } else if (status >= 0 && WIFSIGNALED(status)) {
        run.failure = path + " was killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        run.failure = "cannot wait for " + path;
    }
    return run;
}

}  // namespace netclock
