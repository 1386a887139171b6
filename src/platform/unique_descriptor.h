#pragma once

namespace netclock {

// Owns a file descriptor and closes it once.
class UniqueDescriptor {
public:
    explicit UniqueDescriptor(int fd = -1) : m_fd(fd) {}
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : m_fd(other.release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = other.release();
        }
        return *this;
    }
    ~UniqueDescriptor() { close(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Gives up ownership without closing.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // False when the descriptor was not open or closing reported an error
    // (for a written file: the data may not have reached it). An
    // interrupted close is not tried again: on Linux the descriptor is
    // released all the same.
    bool close();

private:
    int m_fd;
};

}  // namespace netclock
