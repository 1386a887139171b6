/*
 * Windows versions of the same pair. replaceFile() creates a new file beside the target with
 * CREATE_NEW, writes it in pieces, flushes it and moves it over the target with MoveFileExW.
 * readReplacedFile() opens the path itself rather than whatever a link points to, and accepts only
 * a disk file that is neither a directory nor a reparse point. Errors carry GetLastError numbers,
 * saved across the cleanup calls so the message reports the first.
 */
#include "platform/replace_file.h"

#include "platform/unique_handle_win32.h"
#include "platform/windows_text.h"

#include <windows.h>

namespace netclock {

bool replaceFile(const std::string& path, std::string_view content, std::string* why)
{
    auto fail = [why](const char* what) {
        if (why)
            *why = std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    };
    const std::size_t slash = path.find_last_of("\\/");
    // The directory keeps its trailing separator, so plain concatenation gives
    // "dir\.name.new-...". With no separator, the temporary file lands in the working directory,
    // where a relative `path` points.
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::wstring temporary;
    UniqueHandle file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = wideOf(directory + "." + name + ".new-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(attempt));
        // Share mode 0 keeps anyone else from opening the file while it is written. CREATE_NEW
        // fails with ERROR_FILE_EXISTS on a leftover, and the next attempt number is tried.
        file = UniqueHandle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS)
            return fail("cannot be written");
    }
    if (!file)
        return fail("cannot be written");
    bool written = true;
    for (std::string_view rest = content; written && !rest.empty();) {
        DWORD put = 0;
        // At most 1 MiB per call so the size fits a DWORD; for example, 3.5 MiB takes four writes.
        // Requiring put > 0 stops the loop if a write makes no progress.
        const DWORD chunk = rest.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(rest.size());
        written = WriteFile(file.get(), rest.data(), chunk, &put, nullptr) && put > 0;
        rest.remove_prefix(put);
    }
    written = written && FlushFileBuffers(file.get());
    // Saved before CloseHandle, which may overwrite the last error.
    const DWORD error = GetLastError();
    // The file is closed before it is deleted or moved.
    CloseHandle(file.release());
    if (!written) {
        DeleteFileW(temporary.c_str());
        SetLastError(error);
        return fail("cannot be written");
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
    if (!MoveFileExW(temporary.c_str(), wideOf(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = GetLastError();
        DeleteFileW(temporary.c_str());
        SetLastError(moveError);
        return fail("cannot be put in place");
    }
    return true;
}

bool readReplacedFile(const std::string& path, std::size_t largest, std::string& text)
{
    text.clear();
    // A link (reparse point) is opened as itself, and is no regular file.
    const UniqueHandle file(CreateFileW(wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_TYPE_DISK rules out pipes and character devices.
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        if (text.size() + got > largest)
            return false;
        text.append(buffer, got);
    }
}

}  // namespace netclock
