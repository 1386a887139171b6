#include "platform/file_system_win32.h"

#include "core/text_line_reader.h"
#include "platform/unique_handle_win32.h"
#include "platform/windows_text.h"

#include <windows.h>
#include <winternl.h>

#include <knownfolders.h>
#include <shlobj.h>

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

// `name` opened inside the held directory `parent` (the handle, not its
// path, is the starting point, as openat() does on POSIX systems), with
// `disposition` and `options` for NtCreateFile. FILE_OPEN_REPARSE_POINT
// opens a symbolic link or junction itself, which callers then refuse,
// instead of what it leads to. nullptr when it cannot be opened.
HANDLE openInside(HANDLE parent, const std::string& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options)
{
    std::wstring wideName = wideOf(name);
    UNICODE_STRING objectName{};
    objectName.Buffer = wideName.data();
    objectName.Length = static_cast<USHORT>(wideName.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    if (!NT_SUCCESS(NtCreateFile(&opened, access, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                                 nullptr, 0)))
        return nullptr;
    return opened;
}

// A name, not a path: nothing that could leave the directory it is opened in.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

// Rights to hold a directory with. No FILE_SHARE_DELETE: nobody renames or
// removes the directory while it is held.
constexpr ACCESS_MASK kHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;
constexpr ULONG kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// True when `held` is a directory and not a reparse point (a junction or a
// symbolic link to one).
bool isPlainDirectory(HANDLE held)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return held && GetFileInformationByHandle(held, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens `directory` by its path and holds it; nullptr when it is not a
// plain directory.
HANDLE holdDirectory(const std::string& directory)
{
    if (directory.empty())
        return nullptr;
    // FILE_FLAG_BACKUP_SEMANTICS opens a directory;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a junction itself, refused below.
    UniqueHandle held(CreateFileW(wideOf(directory).c_str(), kHoldAccess, kHoldShare, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return isPlainDirectory(held.get()) ? held.release() : nullptr;
}

std::string knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path)
        folder = utf8Of(path);
    CoTaskMemFree(path);
    return folder;
}

// With one kind of separator and none at the end.
std::wstring comparable(const std::string& path)
{
    std::wstring wide = wideOf(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    while (!wide.empty() && wide.back() == L'\\')
        wide.pop_back();
    return wide;
}

}  // namespace

bool isAtOrBelow(const std::string& path, const std::string& folder)
{
    const std::wstring inner = comparable(path);
    const std::wstring outer = comparable(folder);
    // Case ignored as the file system ignores it: ordinal, upper case.
    if (outer.empty() || inner.size() < outer.size() ||
        CompareStringOrdinal(inner.data(), static_cast<int>(outer.size()), outer.data(),
                             static_cast<int>(outer.size()), TRUE) != CSTR_EQUAL)
        return false;
    return inner.size() == outer.size() || inner[outer.size()] == L'\\';
}

Win32LogPlace chooseLogPlace(const Win32LogPlaceFacts& facts)
{
    bool installed = false;
    for (const std::string& folder : facts.programFilesFolders)
        installed = installed || isAtOrBelow(facts.executableDirectory, folder);
    if (!installed)
        return Win32LogPlace{true, facts.executableDirectory, {}};
    if (facts.localAppData.empty())
        return Win32LogPlace{false, {}, {}};  // nowhere: the page stays in memory
    return Win32LogPlace{false, facts.localAppData, {"netclock"}};
}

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

Win32FileSystem::Win32FileSystem(const std::string& directory) : m_directory(holdDirectory(directory)) {}

Win32FileSystem::~Win32FileSystem()
{
    if (m_directory)
        CloseHandle(static_cast<HANDLE>(m_directory));
}

Win32FileSystem Win32FileSystem::ofExecutable()
{
    return Win32FileSystem(executableDirectory());
}

Win32FileSystem Win32FileSystem::openMakingBelow(const std::string& base, const std::vector<std::string>& below)
{
    UniqueHandle directory(holdDirectory(base));
    std::string path = base;
    for (const std::string& name : below) {
        if (!directory)
            break;
        // Wine opens what a Unix symbolic link leads to even with
        // FILE_OPEN_REPARSE_POINT, and names a link to a directory a
        // reparse point only when asked by its path: so that is asked
        // first. (Windows opens the link itself, and it is refused below.)
        path += "\\" + name;
        const DWORD own = GetFileAttributesW(wideOf(path).c_str());
        const bool reparsePoint = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT);
        // Made where missing, opened where there; a reparse point at the
        // name is opened itself and refused.
        UniqueHandle next(isPlainName(name) && !reparsePoint ? openInside(directory.get(), name, kHoldAccess,
                                                                          kHoldShare, FILE_OPEN_IF,
                                                                          FILE_DIRECTORY_FILE)
                                                             : nullptr);
        directory = isPlainDirectory(next.get()) ? std::move(next) : UniqueHandle();
    }
    return Win32FileSystem(directory.release(), Held{});
}

Win32FileSystem Win32FileSystem::forLog(bool /*gainedRights*/)
{
    Win32LogPlaceFacts facts;
    facts.executableDirectory = executableDirectory();
    facts.programFilesFolders = {knownFolder(FOLDERID_ProgramFiles), knownFolder(FOLDERID_ProgramFilesX86)};
    facts.localAppData = knownFolder(FOLDERID_LocalAppData);
    const Win32LogPlace place = chooseLogPlace(facts);
    return openMakingBelow(place.base, place.below);
}

std::unique_ptr<LineReader> Win32FileSystem::storeAndReadBack(const std::string& name, std::string_view bytes)
{
    if (!m_directory || !isPlainName(name))
        return nullptr;
    // Opened by its name inside the held directory: a directory renamed or
    // replaced above it changes nothing; a reparse point is refused below.
    UniqueHandle file(openInside(static_cast<HANDLE>(m_directory), name, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE,
                                 FILE_SHARE_READ, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE));
    if (!file)
        return nullptr;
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
