#include "platform/trusted_file.h"

#include "platform/unique_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace netclock {
namespace {

bool onlyRootMayChange(const struct stat& status)
{
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool readTrustedFile(const std::string& path, bool trustedOnly, std::size_t largest, std::string& text,
                     std::string& why)
{
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return false;
    }
    // Each directory from / down is opened relative to the one before,
    // never following a link, and checked through its own descriptor.
    auto directory = std::make_unique<UniqueDescriptor>(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    for (;;) {
        struct stat status {};
        if (directory->get() < 0 || ::fstat(directory->get(), &status) != 0) {
            why = std::string("a directory on its path cannot be opened: ") + std::strerror(errno);
            return false;
        }
        if (trustedOnly && !onlyRootMayChange(status)) {
            why = "not used: a directory on its path is not root's alone";
            return false;
        }
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            break;
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".")
            continue;
        directory = std::make_unique<UniqueDescriptor>(
            ::openat(directory->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    const UniqueDescriptor file(::openat(directory->get(), path.substr(start).c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (trustedOnly && !onlyRootMayChange(status)) {
        why = "not used: it must be owned by root and not writable by group or others";
        return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        if (text.size() + static_cast<std::size_t>(got) > largest) {
            why = "larger than " + std::to_string(largest / 1024) + " KiB";
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace netclock
