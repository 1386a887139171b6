#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace netclock {

// The bounds of every request netclock-sync makes, whichever library makes
// it, so that a dead, stalled or hostile time service can neither keep the
// program waiting for long nor exhaust its memory.
struct RequestLimits {
    std::chrono::milliseconds connect{10'000};  // the connection, name look-up included
    std::chrono::milliseconds total{30'000};    // the whole request, redirects included
    std::size_t maxBodyBytes = 4 * 1024 * 1024;
};

// Redirects followed, over plain HTTP only.
inline constexpr int kMaxRedirects = 5;

// A limit as the error that names it says it: "10 s", "500 ms", "4 MiB",
// "65536 bytes".
std::string inWords(std::chrono::milliseconds time);
std::string inWords(std::size_t bytes);

}  // namespace netclock
