// The lock the runs of netclock-sync take turns with: the package's lock
// file when it is there and root's, else the running executable.
#include "platform/clock_lock_posix.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace netclock {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecondNs = 1'000'000'000;

TEST(ClockLock, OneHolderAtATimeAndAWaitThatEnds)
{
    const test::TempDir dir("netclock-lock");
    const std::string packaged = (dir / "lock").string();
    test::putContent(packaged, "");
    ASSERT_EQ(0, ::chmod(packaged.c_str(), 0444));
    const std::string missing = (dir / "none").string();

    // With the file, and without it (the executable serves): a second
    // holder waits, gives up with the reason, and gets it once it is free.
    for (const std::string& path : {packaged, missing}) {
        SCOPED_TRACE(path);
        ClockLock first(path, kSecondNs);
        ClockLock second(path, kSecondNs);
        std::string why;
        ASSERT_TRUE(first.take(&why)) << why;
        EXPECT_FALSE(second.take(&why));
        EXPECT_EQ("another netclock-sync held the clock for 1 s; try again later", why);
        first.release();
        EXPECT_TRUE(second.take(&why)) << why;
        EXPECT_FALSE(first.take(&why)) << "the second holds it now";
    }
}

TEST(ClockLock, OnlyRootsFileServes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    const test::TempDir dir("netclock-lock");
    const std::string file = (dir / "lock").string();
    test::putContent(file, "");
    const std::string link = (dir / "link").string();
    fs::create_symlink(file, link);
    struct Case {
        const char* name;
        std::string path;
        uid_t owner;
        std::string why;
    };
    const Case cases[] = {
        {"root's", file, 0, ""},
        {"another user's", file, 65534, "the clock lock " + file + " is not owned by root"},
        {"a link to root's", link, 0, "the clock lock " + link + " cannot be opened: Too many levels of symbolic links"},
        {"a directory", dir.path().string(), 0, "the clock lock " + dir.path().string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, ::chown(file.c_str(), c.owner, 0));
        ClockLock lock(c.path, kSecondNs);
        std::string why;
        EXPECT_EQ(c.why.empty(), lock.take(&why));
        EXPECT_EQ(c.why, why);
    }
}

}  // namespace
}  // namespace netclock
