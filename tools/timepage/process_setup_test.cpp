#include "timepage/process_setup.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

// The connections fit in the open-file limit with the descriptors the
// process needs besides them, and one address never gets more than half.
TEST(ProcessSetup, FitsTheConnectionsToTheOpenFileLimit)
{
    struct Case {
        std::size_t descriptors;
        std::size_t connections;
        std::size_t perAddress;
        std::size_t waiting;
    };
    const Case kCases[] = {
        {1048576, 4096, 2048, 64},  // plenty: the defaults
        {4096 + 64 + kReservedDescriptors, 4096, 2048, 64},
        {4095 + 64 + kReservedDescriptors, 4095, 2047, 64},
        // A sixteenth of what is left waits: 63 of 1008, 3 of 48.
        {1024, 1024 - kReservedDescriptors - 63, (1024 - kReservedDescriptors - 63) / 2, 63},
        {64, 64 - kReservedDescriptors - 3, (64 - kReservedDescriptors - 3) / 2, 3},
        {kReservedDescriptors + 1, 1, 1, 0},  // never no place
        {3, 1, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.descriptors);
        const ServerLimits limits = fitToDescriptors(ServerLimits{}, c.descriptors);
        EXPECT_EQ(c.connections, limits.maxConnections);
        EXPECT_EQ(c.perAddress, limits.maxConnectionsPerAddress);
        EXPECT_EQ(c.waiting, limits.waitingConnections);
    }
    // A lower limit given stays.
    ServerLimits low;
    low.maxConnections = 100;
    low.maxConnectionsPerAddress = 10;
    const ServerLimits kept = fitToDescriptors(low, 1048576);
    EXPECT_EQ(100u, kept.maxConnections);
    EXPECT_EQ(10u, kept.maxConnectionsPerAddress);
}

}  // namespace
}  // namespace netclock
