#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace netclock {
namespace {

// Owns a file descriptor and closes it once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Gives up ownership without closing.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // False when the descriptor was not open or close() reported an error
    // (for a written file: the data may not have reached it). EINTR is not
    // retried: on Linux the descriptor is released all the same.
    bool close()
    {
        if (m_fd < 0)
            return false;
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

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

bool isRegularFile(int fd, bool singleLink)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return !singleLink || status.st_nlink == 1;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

class PosixLineReader final : public LineReader {
public:
    explicit PosixLineReader(int fd) : m_file(fd) {}

    bool atEnd() override { return m_next == m_buffer.size() && !fill(); }

    std::string readLine() override
    {
        std::string line;
        while (m_next < m_buffer.size() || fill()) {
            const std::size_t newline = m_buffer.find('\n', m_next);
            if (newline != std::string::npos) {
                line.append(m_buffer, m_next, newline - m_next);
                m_next = newline + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            line.append(m_buffer, m_next, std::string::npos);
            m_next = m_buffer.size();
        }
        return line;  // the last line, without a line feed
    }

private:
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    // Reads the next chunk; false at the end of the file or on an error.
    bool fill()
    {
        if (m_ended)
            return false;
        m_buffer.resize(kChunkBytes);
        m_next = 0;
        ssize_t got;
        do {
            got = ::read(m_file.get(), m_buffer.data(), m_buffer.size());
        } while (got < 0 && errno == EINTR);
        m_buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        m_ended = got <= 0;
        return !m_ended;
    }

    FileDescriptor m_file;
    std::string m_buffer;
    std::size_t m_next = 0;
    bool m_ended = false;
};

}  // namespace

std::string PosixFileSystem::executableDirectory()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return ".";
        if (static_cast<std::size_t>(length) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(length));
            const std::size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);  // the path may have been cut short
    }
}

bool PosixFileSystem::writeFile(const std::string& path, std::string_view bytes)
{
    // Not O_TRUNC: the file is emptied only once it is known to be a regular
    // file with this one name, so nothing else is ever emptied.
    FileDescriptor file(openRetrying(path.c_str(), O_WRONLY | O_CREAT | kOpenFlags, 0644));
    if (!file.valid() || !isRegularFile(file.get(), true))
        return false;
    int truncated;
    do {
        truncated = ::ftruncate(file.get(), 0);
    } while (truncated != 0 && errno == EINTR);
    if (truncated != 0)
        return false;
    const bool written = writeAll(file.get(), bytes);
    return file.close() && written;
}

std::unique_ptr<LineReader> PosixFileSystem::openForReading(const std::string& path)
{
    FileDescriptor file(openRetrying(path.c_str(), O_RDONLY | kOpenFlags));
    if (!file.valid() || !isRegularFile(file.get(), false))
        return nullptr;
    return std::make_unique<PosixLineReader>(file.release());
}

}  // namespace netclock
