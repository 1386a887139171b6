#include "platform/trusted_file.h"

#include "platform/unique_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netclock {
namespace {

// Only root may change what `status` describes: root owns it, and neither
// its group nor others may write it, unless it is a directory whose sticky
// bit keeps them from renaming or removing what root put there (/tmp).
bool onlyRootMayChange(const struct stat& status)
{
    if (status.st_uid != 0)
        return false;
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite || (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0);
}

// Opens the file at `path` for reading. With `trusted`, every directory on
// the way from / must be one that only root may change, and no part of the
// path a symbolic link: each is opened below the one before, so that what
// was checked is what is used. A file that does not exist gives no
// descriptor and `absent`; any other failure gives no descriptor and `why`.
UniqueDescriptor openFile(const std::string& path, bool trusted, bool& absent, std::string& why)
{
    absent = false;
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    const int fileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    auto failed = [&](const std::string& reason) {
        absent = errno == ENOENT;
        why = reason + std::strerror(errno);
        return UniqueDescriptor();
    };
    if (!trusted) {
        UniqueDescriptor file(::open(path.c_str(), fileFlags));
        return file.valid() ? std::move(file) : failed("cannot be read: ");
    }
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return UniqueDescriptor();
    }
    UniqueDescriptor directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t at = 1;
    for (;;) {
        struct stat status {};
        if (!directory.valid() || ::fstat(directory.get(), &status) != 0)
            return failed("its directories cannot be read: ");
        if (!onlyRootMayChange(status)) {
            why = "not used: a directory on its path, " + (at > 1 ? path.substr(0, at - 1) : std::string("/")) +
                  ", is not root's, or others may write it";
            return UniqueDescriptor();
        }
        const std::size_t slash = path.find('/', at);
        const std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (slash == std::string::npos) {
            UniqueDescriptor file(::openat(directory.get(), name.c_str(), fileFlags | O_NOFOLLOW));
            if (!file.valid() && errno == ELOOP) {
                why = "not used: it is a symbolic link";
                return UniqueDescriptor();
            }
            return file.valid() ? std::move(file) : failed("cannot be read: ");
        }
        at = slash + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            why = "not used: its path holds \"..\"";
            return UniqueDescriptor();
        }
        directory = UniqueDescriptor(::openat(directory.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.valid() && (errno == ELOOP || errno == ENOTDIR)) {
            why = "not used: " + path.substr(0, slash) + " on its path is a symbolic link or no directory";
            return UniqueDescriptor();
        }
        if (!directory.valid())
            return failed("its directories cannot be read: ");
    }
}

}  // namespace

bool readTrustedFile(const std::string& path, bool trustedOnly, std::size_t largest, std::string& text,
                     std::string* why, bool* absent)
{
    text.clear();
    auto refuse = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    bool missing = false;
    std::string reason;
    const UniqueDescriptor file = openFile(path, trustedOnly, missing, reason);
    if (absent)
        *absent = missing;
    if (!file.valid())
        return refuse(std::move(reason));
    // Checked through the descriptor it is read from.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refuse("not a regular file");
    if (trustedOnly && !onlyRootMayChange(status))
        return refuse("not used: it must be owned by root and not writable by group or others");
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0)
            return true;
        if (text.size() + static_cast<std::size_t>(got) > largest)
            return refuse("larger than " + std::to_string(largest / 1024) + " KiB");
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace netclock
