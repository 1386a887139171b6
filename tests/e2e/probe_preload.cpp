// A library that announces itself when it is loaded: offered to netclock-sync
// through LD_PRELOAD, it shows whether the program loads code its caller
// names.
#include <unistd.h>

namespace {

__attribute__((constructor)) void announce()
{
    static const char message[] = "probe library loaded\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
}

}  // namespace
