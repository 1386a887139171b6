// A library that announces itself, and the program it was loaded into, when
// it is loaded: offered to netclock-sync through LD_PRELOAD, it shows
// whether the program loads code its caller names.
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void announce()
{
    char message[64] = "probe library loaded in ";
    const int prefix = sizeof "probe library loaded in " - 1;
    int length = prefix;
    const int comm = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (comm >= 0) {
        const ssize_t got = ::read(comm, message + prefix, sizeof message - prefix - 1);
        length += got > 0 ? static_cast<int>(got) : 0;
        ::close(comm);
    }
    if (length == prefix || message[length - 1] != '\n')
        message[length++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, static_cast<size_t>(length));
}

}  // namespace
