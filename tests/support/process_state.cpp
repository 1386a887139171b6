/*
 * Reads this process's state from /proc so tests can check for leaked descriptors, unreaped
 * children, memory use and capabilities.
 */
#include "support/process_state.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace netclock::test {

namespace fs = std::filesystem;

std::size_t openDescriptors()
{
    // The iterator's own descriptor is open while it counts, before and
    // after alike.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

bool hasUnwaitedChild()
{
    siginfo_t info{};
    // WNOWAIT leaves an ended child waitable, and WNOHANG returns at once with si_pid zero when
    // none has ended; waitid() fails when there are no children at all.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
        return true;  // ended, not reaped
    // Still running: waitid() found children, none of them ended yet.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

std::map<std::string, std::string> processStatus(pid_t pid)
{
    std::map<std::string, std::string> fields;
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        // A line "VmRSS:\t  1234 kB" is stored under "VmRSS" as "1234 kB"; a repeated name keeps
        // its last value, and an unreadable file gives an empty map.
        value.erase(0, value.find_first_not_of(" \t"));
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

std::map<std::string, std::string> processStatus()
{
    return processStatus(::getpid());
}

long statusKib(const std::map<std::string, std::string>& status, const std::string& field)
{
    const auto found = status.find(field);
    // strtol stops at the space, so "1234 kB" gives 1234.
    return found == status.end() ? -1 : std::strtol(found->second.c_str(), nullptr, 10);
}

bool mayHoldCapability(const std::map<std::string, std::string>& status, int capability,
                       std::initializer_list<const char*> sets)
{
    for (const char* set : sets) {
        const auto found = status.find(set);
        // The sets are hexadecimal bit masks: "0000000002000000" has bit 25 set, so kClockRight
        // counts as held.
        if (found == status.end() || (std::strtoull(found->second.c_str(), nullptr, 16) >> capability & 1) != 0)
            return true;
    }
    return false;
}

}  // namespace netclock::test
