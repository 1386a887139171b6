/*
 * Words a limit as the errors print it. Milliseconds that are whole seconds become seconds, and
 * bytes that are whole MiB become MiB. So 10000 ms gives "10 s", 1500 ms stays "1500 ms", and
 * 4194304 bytes gives "4 MiB".
 */
#include "http/request_limits.h"

namespace netclock {

std::string inWords(std::chrono::milliseconds time)
{
    const long long ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string inWords(std::size_t bytes)
{
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                      : std::to_string(bytes) + " bytes";
}

}  // namespace netclock
