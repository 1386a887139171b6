#include "platform/process_rights.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace netclock {
namespace {

// The kernel's own account of the process's effective capabilities.
bool effectiveInProcStatus(int capability)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> capability & 1) != 0;
    ADD_FAILURE() << "no CapEff line in /proc/self/status";
    return false;
}

// Whichever way the tests are run (as root, or without the right through
// scripts/without-clock-right), the answer is the kernel's.
TEST(ProcessRights, HoldsTheClockRightExactlyWhenCapSysTimeIsEffective)
{
    constexpr int kCapSysTime = 25;
    EXPECT_EQ(effectiveInProcStatus(kCapSysTime), holdsClockRight());
}

}  // namespace
}  // namespace netclock
