#include "platform/trusted_file.h"

#include "platform/trusted_directory.h"

#include "platform/unique_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Flags of a file opened for reading. O_NONBLOCK: a FIFO in the file's
// place must not hang the program.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens, as O_PATH, the directory that holds the last part of the absolute
// `path`: every directory on the way from / must be one that only root may
// change, and none a symbolic link, each opened below the one before, so
// that what was checked is what is used. `name` is then the last part. A
// directory that does not exist gives no descriptor and `absent`; any other
// failure gives no descriptor and `why`.
UniqueDescriptor openTrustedParent(const std::string& path, std::string& name, bool& absent, std::string* why)
{
    absent = false;
    auto failed = [&](const std::string& reason) {
        absent = errno == ENOENT;
        *why = reason + std::strerror(errno);
        return UniqueDescriptor();
    };
    if (path.empty() || path.front() != '/') {
        *why = "not an absolute path";
        return UniqueDescriptor();
    }
    UniqueDescriptor directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t at = 1;
    for (;;) {
        struct stat status {};
        if (!directory.valid() || ::fstat(directory.get(), &status) != 0)
            return failed("its directories cannot be read: ");
        if (!onlyRootMayChange(status)) {
            *why = "not used: a directory on its path, " + (at > 1 ? path.substr(0, at - 1) : std::string("/")) +
                  ", is not root's, or others may write it";
            return UniqueDescriptor();
        }
        const std::size_t slash = path.find('/', at);
        name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (slash == std::string::npos)
            return directory;
        at = slash + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            *why = "not used: its path holds \"..\"";
            return UniqueDescriptor();
        }
        directory = UniqueDescriptor(::openat(directory.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.valid() && (errno == ELOOP || errno == ENOTDIR)) {
            *why = "not used: " + path.substr(0, slash) + " on its path is a symbolic link or no directory";
            return UniqueDescriptor();
        }
        if (!directory.valid())
            return failed("its directories cannot be read: ");
    }
}

// Opens `name` below `directory` with `flags`; with `trusted`, never
// through a symbolic link. No descriptor on failure, with `absent` or `why`.
UniqueDescriptor openBelow(int directory, const std::string& name, int flags, bool trusted, bool& absent,
                           std::string* why)
{
    UniqueDescriptor opened(::openat(directory, name.c_str(), flags | (trusted ? O_NOFOLLOW : 0)));
    if (opened.valid())
        return opened;
    absent = errno == ENOENT;
    *why = trusted && errno == ELOOP ? std::string("not used: it is a symbolic link")
                                    : std::string("cannot be read: ") + std::strerror(errno);
    return UniqueDescriptor();
}

// Opens the file at `path` for reading: with `trusted`, by the rule of
// openTrustedParent() and never through a symbolic link. A file that does
// not exist gives no descriptor and `absent`; any other failure gives no
// descriptor and `why`.
UniqueDescriptor openFile(const std::string& path, bool trusted, bool& absent, std::string* why)
{
    absent = false;
    if (!trusted)
        return openBelow(AT_FDCWD, path, kFileFlags, false, absent, why);
    std::string name;
    const UniqueDescriptor directory = openTrustedParent(path, name, absent, why);
    if (!directory.valid())
        return UniqueDescriptor();
    return openBelow(directory.get(), name, kFileFlags, true, absent, why);
}

// Reads the whole regular file open as `file`, at most `largest` bytes;
// with `trusted`, only when root alone may change it (checked through the
// descriptor it is read from).
bool readOpenedFile(int file, bool trusted, std::size_t largest, std::string& text, std::string* why)
{
    text.clear();
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    if (trusted && !onlyRootMayChange(status)) {
        *why = "not used: it must be owned by root and not writable by group or others";
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        if (text.size() + static_cast<std::size_t>(got) > largest) {
            *why = "larger than " + std::to_string(largest / 1024) + " KiB";
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

bool readTrustedFile(const std::string& path, bool trustedOnly, std::size_t largest, std::string& text,
                     std::string* why, bool* absent)
{
    text.clear();
    bool missing = false;
    std::string reason;
    const UniqueDescriptor file = openFile(path, trustedOnly, missing, &reason);
    if (absent)
        *absent = missing;
    if (file.valid() && readOpenedFile(file.get(), trustedOnly, largest, text, &reason))
        return true;
    if (why)
        *why = std::move(reason);
    return false;
}

bool readTrustedDirectory(const std::string& path, bool trustedOnly, const std::string& suffix, std::size_t largest,
                          std::vector<DirectoryFile>& files, std::string* why, bool* absent)
{
    files.clear();
    bool missing = false;
    std::string reason;
    auto refuse = [&](std::string text) {
        if (absent)
            *absent = missing;
        if (why)
            *why = std::move(text);
        return false;
    };
    const int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    UniqueDescriptor directory;
    if (trustedOnly) {
        std::string name;
        const UniqueDescriptor parent = openTrustedParent(path, name, missing, &reason);
        if (!parent.valid())
            return refuse(reason);
        directory = openBelow(parent.get(), name, directoryFlags, true, missing, &reason);
        // Through O_NOFOLLOW, a link to a directory is no directory.
        if (!directory.valid() && (errno == ENOTDIR || errno == ELOOP))
            return refuse("not used: it is a symbolic link or no directory");
    } else {
        directory = openBelow(AT_FDCWD, path, directoryFlags, false, missing, &reason);
        if (!directory.valid() && errno == ENOTDIR)
            return refuse("not a directory");
    }
    if (!directory.valid())
        return refuse(reason);
    // Whoever may add a file here chooses settings: a sticky directory
    // open to others does not count.
    struct stat status {};
    if (::fstat(directory.get(), &status) != 0)
        return refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (trustedOnly && (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return refuse("not used: it must be owned by root and not writable by group or others");

    // Listed through a descriptor of its own, opened below the checked one.
    const int listed = ::openat(directory.get(), ".", directoryFlags);
    DIR* const list = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (list == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return refuse(std::string("cannot be read: ") + std::strerror(errno));
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(list)) {
        const std::string name = entry->d_name;
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
        errno = 0;
    }
    const int listError = errno;
    ::closedir(list);
    if (listError != 0)
        return refuse(std::string("cannot be read: ") + std::strerror(listError));
    // std::string compares as unsigned bytes.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        DirectoryFile& file = files.emplace_back();
        file.path = path + (path.empty() || path.back() == '/' ? "" : "/") + name;
        bool gone = false;
        const UniqueDescriptor opened = openBelow(directory.get(), name, kFileFlags, trustedOnly, gone, &file.why);
        if (opened.valid())
            readOpenedFile(opened.get(), trustedOnly, largest, file.text, &file.why);
    }
    return true;
}

}  // namespace netclock
