#include "platform/process_http_client.h"

#include "netclock_config.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

extern char** environ;

namespace netclock {
namespace {

using Clock = std::chrono::steady_clock;

// Owns a file descriptor and closes it once.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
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
    // no other descriptor of the program (the window system's connection,
    // say) left open in the helper; it starts with no signal blocked and
    // SIGPIPE at its default.
    bool prepare(int outputFd)
    {
        sigset_t none;
        sigset_t pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        return m_ready && ::posix_spawn_file_actions_adddup2(&m_actions, outputFd, STDOUT_FILENO) == 0
               && ::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
               && ::posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0
               && ::posix_spawnattr_setsigmask(&m_attributes, &none) == 0
               && ::posix_spawnattr_setsigdefault(&m_attributes, &pipe) == 0
               && ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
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
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Outcome::Late;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR)
            return Outcome::Failed;
        if (polled <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return Outcome::Complete;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Outcome::Failed;
        }
        if (static_cast<std::size_t>(got) > maxBytes - into.size())
            return Outcome::TooLarge;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

int waitForExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

}  // namespace

ProcessHttpClient::ProcessHttpClient(std::string helperPath, std::chrono::milliseconds connectTimeout,
                                     std::chrono::milliseconds totalTimeout, std::size_t maxBodyBytes)
    : m_helperPath(std::move(helperPath)),
      m_connectTimeout(connectTimeout),
      m_totalTimeout(totalTimeout),
      m_maxBodyBytes(maxBodyBytes)
{
}

std::string ProcessHttpClient::get(const std::string& url)
{
    if (m_helperPath.empty() || m_helperPath.front() != '/')
        return {};
    const Clock::time_point deadline = Clock::now() + m_totalTimeout + kHelperGrace;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    Descriptor readEnd(pipeFds[0]);
    Descriptor writeEnd(pipeFds[1]);
    SpawnSettings settings;
    if (!settings.prepare(writeEnd.get()))
        return {};

    std::string connect = std::to_string(m_connectTimeout.count());
    std::string total = std::to_string(m_totalTimeout.count());
    std::string maxBytes = std::to_string(m_maxBodyBytes);
    std::string helper = m_helperPath;
    std::string target = url;
    char* const arguments[] = {helper.data(), target.data(), connect.data(), total.data(), maxBytes.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn, not fork: the program has threads of the window system,
    // and nothing but exec may run in a forked copy of such a process.
    const int spawned =
        ::posix_spawn(&pid, m_helperPath.c_str(), settings.actions(), settings.attributes(), arguments, environ);
    // Only the helper may hold the write end, so that its end is the end of
    // the body.
    writeEnd.close();
    if (spawned != 0)
        return {};

    std::string body;
    const Outcome outcome = readAll(readEnd.get(), body, m_maxBodyBytes, deadline);
    if (outcome != Outcome::Complete)
        ::kill(pid, SIGKILL);
    readEnd.close();
    const int status = waitForExit(pid);
    if (outcome != Outcome::Complete || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return body;
}

std::string defaultHttpHelperPath(FileSystem& files)
{
    const std::string directory = files.executableDirectory();
    // "" is the root directory; anything not absolute means the directory
    // is not known.
    if (!directory.empty() && directory.front() != '/')
        return {};
    std::string path = directory + "/";
    if (std::string_view(NETCLOCK_HELPER_RELDIR) != ".")
        path += NETCLOCK_HELPER_RELDIR "/";
    return path + NETCLOCK_HTTP_HELPER;
}

}  // namespace netclock
