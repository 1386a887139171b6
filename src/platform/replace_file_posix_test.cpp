// The metrics file's writer: a whole new file in place of the old one, at
// a mode the caller's umask does not choose, and never through a link.
#include "platform/replace_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace netclock {
namespace {

namespace fs = std::filesystem;

// Names in the directory, so that a test sees a temporary file left over.
std::vector<std::string> namesIn(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Sorted so that the comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, PutsAWholeFileInPlace)
{
    const test::TempDir dir("netclock-replace");
    const fs::path file = dir / "netclock.prom";
    const fs::path elsewhere = dir / "elsewhere";
    // A file outside the target, which must stay untouched when a link at the target points to it.
    test::putContent(elsewhere, "untouched\n");

    struct Case {
        const char* name;
        std::function<void()> before;
        std::string content;
    };
    // The cases run in order on one path; the remove before each one deletes a link itself, not
    // the file it points to.
    const Case cases[] = {
        {"a new file", [] {}, "first\n"},
        {"over an old one", [&] { test::putContent(file, std::string(10000, 'x')); }, "second\n"},
        {"over a link, which is replaced and not followed", [&] { fs::create_symlink(elsewhere, file); }, "third\n"},
        {"empty", [] {}, ""},
    };
    // Whatever the caller's umask.
    const mode_t umask = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        c.before();
        std::string why;
        EXPECT_TRUE(replaceFile(file.string(), c.content, &why)) << why;
        EXPECT_EQ(c.content, test::contentOf(file));
        struct stat status {};
        // lstat rather than stat, so a link left at the path would be seen as a link.
        ASSERT_EQ(0, ::lstat(file.c_str(), &status));
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(0644u, status.st_mode & 07777);
        // Exactly these two names: no temporary file is left over, and nothing new appears.
        EXPECT_EQ((std::vector<std::string>{"elsewhere", "netclock.prom"}), namesIn(dir.path()));
        EXPECT_EQ("untouched\n", test::contentOf(elsewhere));
        std::string readBack;
        EXPECT_TRUE(readReplacedFile(file.string(), 64 * 1024, readBack));
        EXPECT_EQ(c.content, readBack);
    }
    ::umask(umask);
}

TEST(ReplaceFile, SaysWhyAndLeavesNothingWhenItCannot)
{
    const test::TempDir dir("netclock-replace");
    std::string why;
    EXPECT_FALSE(replaceFile((dir / "none" / "netclock.prom").string(), "x\n", &why));
    // The message is the step's words followed by strerror of errno.
    EXPECT_EQ("its directory cannot be opened: No such file or directory", why);

    // A directory in the file's place is not replaced.
    fs::create_directory(dir / "taken");
    // Renaming a regular file over a directory fails, after the temporary file was already
    // written.
    EXPECT_FALSE(replaceFile((dir / "taken").string(), "x\n", &why));
    EXPECT_EQ("cannot be put in place: Is a directory", why);
    // The temporary file was removed again.
    EXPECT_EQ(std::vector<std::string>{"taken"}, namesIn(dir.path()));
}

TEST(ReplaceFile, ReadsBackOnlyARegularFileOfItsSize)
{
    const test::TempDir dir("netclock-replace");
    const fs::path file = dir / "netclock.prom";
    test::putContent(dir / "elsewhere", "elsewhere\n");
    std::string text;
    EXPECT_FALSE(readReplacedFile(file.string(), 100, text)) << "none";
    fs::create_symlink(dir / "elsewhere", file);
    EXPECT_FALSE(readReplacedFile(file.string(), 100, text)) << "a link";
    fs::remove(file);
    ASSERT_EQ(0, ::mkfifo(file.c_str(), 0644));
    // Without O_NONBLOCK, opening a FIFO that no one writes to would wait forever.
    EXPECT_FALSE(readReplacedFile(file.string(), 100, text)) << "a FIFO, which must not hang it";
    fs::remove(file);
    test::putContent(file, std::string(101, 'x'));
    // 101 bytes against a limit of 100.
    EXPECT_FALSE(readReplacedFile(file.string(), 100, text)) << "too large";
}

}  // namespace
}  // namespace netclock
