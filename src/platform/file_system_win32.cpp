#include "platform/file_system_win32.h"

#include "core/text_line_reader.h"
#include "platform/unique_handle_win32.h"
#include "platform/windows_text.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

namespace netclock {
namespace {

class Win32LineReader final : public ChunkedLineReader {
public:
    explicit Win32LineReader(HANDLE file) : m_file(file) {}

private:
    std::size_t readChunk(char* buffer, std::size_t size) override
    {
        DWORD got = 0;
        return ReadFile(m_file.get(), buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
    }

    UniqueHandle m_file;
};

}  // namespace

std::string executableDirectory()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return ".";
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            const std::size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::string(".") : utf8Of(path.substr(0, slash));
        }
        buffer.resize(buffer.size() * 2);
    }
}

Win32FileSystem::Win32FileSystem(const std::string& directory)
{
    if (directory.empty())
        return;
    // No FILE_SHARE_DELETE: nobody renames or removes the directory while
    // it is held. FILE_FLAG_BACKUP_SEMANTICS opens a directory;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a junction itself, refused below.
    UniqueHandle held(CreateFileW(wideOf(directory).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!held.get() || !GetFileInformationByHandle(held.get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    m_directory = held.release();
}

Win32FileSystem::~Win32FileSystem()
{
    if (m_directory)
        CloseHandle(static_cast<HANDLE>(m_directory));
}

Win32FileSystem Win32FileSystem::ofExecutable()
{
    return Win32FileSystem(executableDirectory());
}

std::unique_ptr<LineReader> Win32FileSystem::storeAndReadBack(const std::string& name, std::string_view bytes)
{
    if (!m_directory || name.empty() || name.find_first_of("\\/:") != std::string::npos)
        return nullptr;
    // Opened by its name inside the held directory (the handle, not its
    // path, is the starting point), as openat() does on POSIX systems: a
    // directory renamed or replaced above it changes nothing.
    // FILE_OPEN_REPARSE_POINT opens a symbolic link or junction itself,
    // which is then refused, instead of what it leads to.
    std::wstring wideName = wideOf(name);
    UNICODE_STRING objectName{};
    objectName.Buffer = wideName.data();
    objectName.Length = static_cast<USHORT>(wideName.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, static_cast<HANDLE>(m_directory),
                               nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    if (!NT_SUCCESS(NtCreateFile(&opened, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &status, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN_IF,
                                 FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                                 nullptr, 0)))
        return nullptr;
    UniqueHandle file(opened);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.nNumberOfLinks != 1)
        return nullptr;
    // Emptied, then written, then read back from its start through the same
    // handle.
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
        return nullptr;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0)
            return nullptr;
        bytes.remove_prefix(written);
    }
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN))
        return nullptr;
    return std::make_unique<Win32LineReader>(file.release());
}

}  // namespace netclock
