// On Windows a program gains no right at start: a process holds the
// privileges of the token its starter gave it (an administrator's, or the
// account of a scheduled task), so there is no caller to keep out, and the
// steps a program with a gained right takes on Linux have nothing to do.
#include "platform/process_rights.h"
#include "platform/unique_handle_win32.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace netclock {

bool startedWithGainedRights()
{
    return false;
}

void keepOnlyStandardDescriptors()
{
    // A Windows process inherits only the handles its starter marked as
    // inheritable and passed on; the program opens nothing it would lose
    // to them.
}

void clearEnvironment()
{
    std::vector<std::wstring> names;
    if (wchar_t* const block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            // Names of the hidden per-drive entries ("=C:=C:\\") start with '='.
            const wchar_t* const equals = std::wcschr(entry + 1, L'=');
            if (equals)
                names.emplace_back(entry, static_cast<std::size_t>(equals - entry));
        }
        FreeEnvironmentStringsW(block);
    }
    // Through the C library, which keeps a copy of its own for getenv().
    for (const std::wstring& name : names)
        _wputenv_s(name.c_str(), L"");
}

void makeUndumpable()
{
    // Other processes of the same user may open a process on Windows as
    // its token's default security allows; a program that gains no right
    // has nothing to hide from them.
}

bool runsAsRoot()
{
    // The counterpart of root: a token with its administrator's rights in
    // force (an elevated process).
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return false;
    const UniqueHandle token(opened);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated;
}

bool holdsClockRight()
{
    // An administrator's elevated token holds SeSystemtimePrivilege.
    return runsAsRoot();
}

void endWithParent()
{
    // Windows has no such setting for a process; a caller that must not
    // leave a sync behind puts it in a job object that ends with it.
}

}  // namespace netclock
