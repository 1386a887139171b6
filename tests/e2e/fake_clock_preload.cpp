// A stand-in for the real-time clock, shared by every process that loads
// it through LD_PRELOAD: netclock-sync reads and moves it as it would the
// system's, and the system's is never touched.
//
//   NETCLOCK_FAKE_CLOCK=FILE   FILE holds the stand-in's offset from the
//                              real clock, in nanoseconds, as decimal text;
//                              FILE.calls gets a line for every change:
//                              "shift NS", "slew NS", "status MAXERROR_US
//                              ESTERROR_US"
//   NETCLOCK_FAKE_CLOCK_STOP=1 each process stops itself (SIGSTOP) right
//                              before it moves the clock, as a caller who
//                              stops it there would
//
// Reads of CLOCK_REALTIME give the real time plus the offset; adjtimex()
// and adjtime() move the offset (a slew at once) and never reach the
// kernel; adjtimex() that only reads answers as the kernel does.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* clockFile()
{
    return std::getenv("NETCLOCK_FAKE_CLOCK");
}

std::int64_t readOffset(int fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? std::strtoll(text, nullptr, 10) : 0;
}

std::int64_t offsetNow()
{
    const char* file = clockFile();
    if (!file)
        return 0;
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ::flock(fd, LOCK_SH);
    const std::int64_t offset = readOffset(fd);
    ::close(fd);
    return offset;
}

void record(const char* line)
{
    char path[4096];
    std::snprintf(path, sizeof path, "%s.calls", clockFile());
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line, std::strlen(line));
        ::close(fd);
    }
}

// Moves the stand-in by `ns` (none without NETCLOCK_FAKE_CLOCK: refused).
int move(std::int64_t ns, const char* how)
{
    const char* file = clockFile();
    if (!file) {
        errno = EPERM;
        return -1;
    }
    if (const char* stop = std::getenv("NETCLOCK_FAKE_CLOCK_STOP"); stop && *stop == '1')
        ::raise(SIGSTOP);
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::flock(fd, LOCK_EX);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%" PRId64 "\n", readOffset(fd) + ns);
    [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text, static_cast<size_t>(length), 0);
    ::close(fd);
    char line[64];
    std::snprintf(line, sizeof line, "%s %" PRId64 "\n", how, ns);
    record(line);
    return 0;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* now)
{
    using Real = int (*)(clockid_t, struct timespec*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(id, now);
    if (result != 0 || id != CLOCK_REALTIME || !clockFile())
        return result;
    std::int64_t ns = static_cast<std::int64_t>(now->tv_sec) * 1'000'000'000 + now->tv_nsec + offsetNow();
    now->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return 0;
}

extern "C" int adjtimex(struct timex* change)
{
    if (change->modes == 0) {
        using Real = int (*)(struct timex*);
        static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "adjtimex"));
        return real(change);
    }
    if (change->modes & ADJ_SETOFFSET) {
        const std::int64_t scale = (change->modes & ADJ_NANO) ? 1 : 1000;
        const std::int64_t ns = static_cast<std::int64_t>(change->time.tv_sec) * 1'000'000'000 +
                                static_cast<std::int64_t>(change->time.tv_usec) * scale;
        return move(ns, "shift") == 0 ? TIME_OK : -1;
    }
    if (!clockFile()) {
        errno = EPERM;
        return -1;
    }
    char line[96];
    std::snprintf(line, sizeof line, "status %ld %ld unsync=%d\n", change->maxerror, change->esterror,
                  (change->status & STA_UNSYNC) ? 1 : 0);
    record(line);
    return TIME_OK;
}

extern "C" int adjtime(const struct timeval* delta, struct timeval*)
{
    if (!delta)
        return 0;
    return move(static_cast<std::int64_t>(delta->tv_sec) * 1'000'000'000 + delta->tv_usec * 1000, "slew");
}
