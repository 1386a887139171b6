#include "platform/file_system_posix.h"

#include "netclock_config.h"
#include "core/text_line_reader.h"
#include "platform/unique_descriptor.h"
#include "platform/write_all.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace netclock {
namespace {

// O_NOFOLLOW: a `log` that is a symbolic link fails to open (ELOOP) instead
// of leading the write elsewhere. O_NONBLOCK: opening a FIFO put in the
// file's place must not hang the program; it has no effect on regular files.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openAtRetrying(int directory, const char* name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::openat(directory, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isRegularFile(int fd, bool singleLink)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return !singleLink || status.st_nlink == 1;
}

class PosixLineReader final : public ChunkedLineReader {
public:
    explicit PosixLineReader(int fd) : m_file(fd) {}

private:
    std::size_t readChunk(char* buffer, std::size_t size) override
    {
        ssize_t got;
        do {
            got = ::read(m_file.get(), buffer, size);
        } while (got < 0 && errno == EINTR);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    UniqueDescriptor m_file;
};

std::string executablePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);  // the path may have been cut short
    }
}

}  // namespace

std::string executableDirectory()
{
    const std::string path = executablePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

PosixFileSystem::PosixFileSystem(const std::string& directory)
{
    if (!directory.empty())
        m_directory = openRetrying(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

PosixFileSystem::~PosixFileSystem()
{
    if (m_directory >= 0)
        ::close(m_directory);
}

PosixFileSystem PosixFileSystem::ofExecutable()
{
    const std::string path = executablePath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return PosixFileSystem(NoDirectory{});
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = openRetrying(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return PosixFileSystem(NoDirectory{});
    // The path was read before the directory was opened: it counts only if
    // the directory opened still holds this very executable.
    struct stat inDirectory {};
    struct stat running {};
    if (::fstatat(fd, path.c_str() + slash + 1, &inDirectory, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::stat("/proc/self/exe", &running) != 0 || inDirectory.st_dev != running.st_dev ||
        inDirectory.st_ino != running.st_ino) {
        ::close(fd);
        return PosixFileSystem(NoDirectory{});
    }
    return PosixFileSystem(fd, NoDirectory{});
}

LogPlace chooseLogPlace(const LogPlaceFacts& facts, bool gainedRights)
{
    LogPlace place;
    if (facts.executableDirectory != facts.installBindir)
        return place;
    place.besideProgram = false;
    const auto absolute = [](const char* path) { return path != nullptr && path[0] == '/'; };
    if (!gainedRights && absolute(facts.stateDirectory)) {
        place.base = facts.stateDirectory;
        return place;
    }
    if (facts.realUid == 0) {
        place.base = "/var/lib";
        place.below = {"netclock"};
        place.mode = 0755;
        return place;
    }
    if (!gainedRights && absolute(facts.xdgStateHome)) {
        place.base = facts.xdgStateHome;
        place.below = {"netclock"};
        return place;
    }
    const std::string home = !gainedRights && absolute(facts.home) ? facts.home : facts.passwdHome;
    if (home.empty() || home[0] != '/')
        return LogPlace{false, {}, {}, 0700};  // nowhere: the page stays in memory
    if (home == "/") {
        // A user with no home of its own, as systemd's dynamic user for the
        // timer: the state directory systemd made for it, if there is one
        // (only root may put anything at that name).
        place.base = "/var/lib/netclock";
        return place;
    }
    place.base = home;
    place.below = {".local", "state", "netclock"};
    return place;
}

PosixFileSystem PosixFileSystem::openMakingBelow(const std::string& base, const std::vector<std::string>& below,
                                                 mode_t mode)
{
    if (base.empty())
        return PosixFileSystem(NoDirectory{});
    // One descriptor at a time, each directory opened from the one above.
    int directory = openRetrying(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : below) {
        if (directory < 0)
            break;
        int next = -1;
        // mkdirat never follows a link at the name; O_NOFOLLOW refuses one
        // when opening what is there.
        if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
            (::mkdirat(directory, name.c_str(), mode) == 0 || errno == EEXIST))
            next = openAtRetrying(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        ::close(directory);
        directory = next;
    }
    if (directory < 0)
        return PosixFileSystem(NoDirectory{});
    return PosixFileSystem(directory, NoDirectory{});
}

PosixFileSystem PosixFileSystem::forLog(bool gainedRights)
{
    LogPlaceFacts facts;
    facts.executableDirectory = executableDirectory();
    facts.installBindir = NETCLOCK_INSTALL_BINDIR;
    if (facts.executableDirectory != facts.installBindir)
        return ofExecutable();
    facts.realUid = ::getuid();
    if (!gainedRights) {
        facts.stateDirectory = std::getenv("STATE_DIRECTORY");
        facts.xdgStateHome = std::getenv("XDG_STATE_HOME");
        facts.home = std::getenv("HOME");
    }
    if (facts.realUid != 0) {
        std::vector<char> buffer(16384);
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(facts.realUid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr)
            facts.passwdHome = found->pw_dir;
    }
    const LogPlace place = chooseLogPlace(facts, gainedRights);
    return openMakingBelow(place.base, place.below, place.mode);
}

std::unique_ptr<LineReader> PosixFileSystem::storeAndReadBack(const std::string& name, std::string_view bytes)
{
    if (m_directory < 0)
        return nullptr;
    // Not O_TRUNC: the file is changed only once it is known to be a regular
    // file with this one name, so nothing else is ever touched. Then it is
    // emptied and written: a write that stops part of the way leaves no
    // bytes of an earlier page behind the new ones.
    UniqueDescriptor file(openAtRetrying(m_directory, name.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644));
    if (!file.valid() || !isRegularFile(file.get(), true))
        return nullptr;
    int emptied;
    do {
        emptied = ::ftruncate(file.get(), 0);
    } while (emptied != 0 && errno == EINTR);
    if (emptied != 0 || !writeAll(file.get(), bytes) || ::lseek(file.get(), 0, SEEK_SET) != 0)
        return nullptr;
    return std::make_unique<PosixLineReader>(file.release());
}

}  // namespace netclock
