// A file a program holding a right reads (the CA file, the settings file):
// root's alone, on a path that is root's alone, with no link on the way.
#include "platform/trusted_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace netclock {
namespace {

namespace fs = std::filesystem;

// As root, builds files beside the test program and checks which ones readTrustedFile accepts, and
// with what reason, when their owner and mode, the mode of their directory, symbolic links and the
// path's form vary.
TEST(TrustedFilePosix, WithARightOnlyRootsFileOnRootsPathCounts)
{
    // Giving a file to another user, or back to root, needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    // Beside the test program: a path whose directories are root's and
    // 0755, unlike /tmp.
    const test::TempDir dir("netclock-trusted", TEST_EXECUTABLE_DIR);
    // The directory is root's because the test runs as root; 0755 keeps group and others from
    // writing it, so it passes the per-directory check.
    ASSERT_EQ(0, ::chmod(dir.string().c_str(), 0755));
    const fs::path file = dir / "ca.pem";
    test::putContent(file, "PEM");
    const fs::path link = dir / "link.pem";
    // The link points at root's own file, so the only reason left to refuse it is that it is a
    // link.
    fs::create_symlink(file, link);
    const fs::path sub = dir / "sub";
    fs::create_directory(sub);
    test::putContent(sub / "ca.pem", "PEM below");
    const fs::path linkedDirectory = dir / "linked";
    // linked/ca.pem reaches a real file only through a directory link, which the O_NOFOLLOW open
    // of "linked" refuses.
    fs::create_directory_symlink(sub, linkedDirectory);

    struct Case {
        const char* name;
        fs::path path;
        uid_t owner;
        mode_t mode;
        mode_t subMode;
        bool trustedOnly;
        std::string why;  // empty when it is read
    };
    // Any uid other than 0 makes the file not root's.
    const uid_t someone = 65534;
    const Case cases[] = {
        {"root's, 0644", file, 0, 0644, 0755, true, ""},
        {"writable by its group", file, 0, 0664, 0755, true,
         "not used: it must be owned by root and not writable by group or others"},
        {"another user's", file, someone, 0644, 0755, true,
         "not used: it must be owned by root and not writable by group or others"},
        {"another user's, read without a right", file, someone, 0644, 0755, false, ""},
        {"a link to root's file", link, 0, 0644, 0755, true, "not used: it is a symbolic link"},
        {"in a directory others may write", sub / "ca.pem", 0, 0644, 0777, true,
         "not used: a directory on its path, " + sub.string() + ", is not root's, or others may write it"},
        {"through a linked directory", linkedDirectory / "ca.pem", 0, 0644, 0755, true,
         "not used: " + linkedDirectory.string() + " on its path is a symbolic link or no directory"},
        {"missing", dir / "none.pem", 0, 0644, 0755, true, "cannot be read: No such file or directory"},
        {"relative", "ca.pem", 0, 0644, 0755, true, "not an absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are reset in every case, so a mode set for one case never carries into the
        // next.
        for (const fs::path& f : {file, sub / "ca.pem"}) {
            ASSERT_EQ(0, ::chown(f.c_str(), c.owner, 0));
            ASSERT_EQ(0, ::chmod(f.c_str(), c.mode));
        }
        // 0777 has no sticky bit, so group and others writing sub makes it fail the directory
        // check.
        ASSERT_EQ(0, ::chmod(sub.c_str(), c.subMode));
        std::string text;
        std::string why;
        // A 1024-byte limit; "PEM" fits well within it.
        const bool read = readTrustedFile(c.path.string(), c.trustedOnly, 1024, text, &why);
        EXPECT_EQ(c.why, why);
        // Each case reads successfully exactly when it expects no reason.
        EXPECT_EQ(why.empty(), read);
        if (read) {
            EXPECT_EQ("PEM", text);
        }
    }

    std::string text;
    std::string why;
    // 2048 bytes come back in one read of the 4096-byte buffer; 0 + 2048 exceeds 1024, and 1024 /
    // 1024 gives the "1 KiB" in the message.
    test::putContent(file, std::string(2048, 'x'));
    ASSERT_EQ(0, ::chown(file.c_str(), 0, 0));
    EXPECT_FALSE(readTrustedFile(file.string(), true, 1024, text, &why));
    EXPECT_EQ("larger than 1 KiB", why);
}

}  // namespace
}  // namespace netclock
