/*
 * Writes a file by writing a new file and renaming it over the old, and reads one back, on POSIX.
 * replaceFile() opens the target's directory once and does the create, the rename and any cleanup
 * relative to that descriptor, so all three act in the same directory even if the path is changed
 * meanwhile. Each failure after the temporary file exists removes it and restores errno, so the
 * message names the first failure.
 */
#include "platform/replace_file.h"

#include "platform/unique_descriptor.h"
#include "platform/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netclock {
namespace {

// The directory of `path` and the name in it.
void split(const std::string& path, std::string& directory, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    // "a/b" gives "a" and "b", "/x" gives "/" and "x", "x" gives "." and "x", and "a/" gives an
    // empty name.
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view content, std::string* why)
{
    auto fail = [why](const std::string& what) {
        if (why)
            *why = what + std::strerror(errno);
        return false;
    };
    std::string directoryPath;
    std::string name;
    split(path, directoryPath, name);
    // A name of "." or ".." would make the rename target the directory itself.
    if (name.empty() || name == "." || name == "..") {
        if (why)
            *why = "not a file name";
        return false;
    }
    // The new file and the rename both below the one directory opened.
    const UniqueDescriptor directory(::open(directoryPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return fail("its directory cannot be opened: ");

    std::string temporary;
    UniqueDescriptor file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        // For example ".netclock.prom.new-1234-0"; O_EXCL turns a leftover of that name into
        // EEXIST, and the next attempt number is tried, up to 100 of them.
        temporary = "." + name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        file = UniqueDescriptor(::openat(directory.get(), temporary.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
        if (!file.valid() && errno != EEXIST)
            return fail("cannot be written: ");
    }
    if (!file.valid())
        return fail("cannot be written: ");
    // The caller's umask does not choose who may read it.
    bool written = ::fchmod(file.get(), 0644) == 0 && writeAll(file.get(), content) && ::fsync(file.get()) == 0;
    // Saved before close() can change errno; a close failure counts only when everything before it
    // had succeeded, so the first error is the one reported.
    int error = errno;
    if (!file.close() && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        errno = error;
        return fail("cannot be written: ");
    }
    // The rename swaps the name to the new file in one step; onto a directory it fails with
    // EISDIR.
    if (::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        errno = error;
        return fail("cannot be put in place: ");
    }
    return true;
}

bool readReplacedFile(const std::string& path, std::size_t largest, std::string& text)
{
    text.clear();
    // O_NOFOLLOW fails on a symbolic link; O_NONBLOCK keeps the open of a FIFO with no writer from
    // blocking.
    const UniqueDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // The size is checked before appending, so a file of exactly `largest` bytes passes; on
        // false, `text` holds what was read so far.
        if (text.size() + static_cast<std::size_t>(got) > largest)
            return false;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace netclock
