#pragma once

#include <windows.h>

namespace netclock {

// Owns a Windows handle and closes it once: the counterpart of
// UniqueDescriptor. INVALID_HANDLE_VALUE, which CreateFileW gives on
// failure, is held as no handle.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                CloseHandle(m_handle);
            m_handle = other.release();
        }
        return *this;
    }
    ~UniqueHandle()
    {
        if (m_handle)
            CloseHandle(m_handle);
    }

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Gives up ownership without closing.
    HANDLE release()
    {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

private:
    HANDLE m_handle;
};

}  // namespace netclock
