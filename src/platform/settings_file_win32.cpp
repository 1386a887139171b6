/*
 * Reads settings files and drop-in directories on Windows and can refuse any whose owner or access
 * list lets someone other than the Administrators group, SYSTEM or TrustedInstaller change it.
 * readTrustedFile and readTrustedDirectory open the object first, then check its type and, when
 * trustedOnly is set, its security through the same handle. securityOf turns the security
 * descriptor into a FileSecurity, and onlyAdministratorsMayChange judges it. The directory reader
 * keeps the names with the given suffix, sorts them and reads each through readTrustedFile, so a
 * failure is recorded in that file's why and the whole directory does not fail. Both readers
 * report a missing path through absent, so callers can tell it from a refusal.
 */
#include "platform/settings_file.h"

#include "platform/trusted_directory.h"
#include "platform/trusted_file.h"

#include "platform/settings_file_trust.h"
#include "platform/unique_handle_win32.h"
#include "platform/windows_text.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

namespace netclock {
namespace {

// Gives the US-English system text for a Win32 error, stripped of trailing newlines, carriage
// returns and periods so that it fits inside a longer sentence; where FormatMessageW finds no text
// for code N, the result is "error N".
std::string systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : utf8Of(message);
}

// True for the Administrators group, LocalSystem, or a SID whose NT authority and sub-authorities
// equal the list below exactly; a null or malformed SID is untrusted.
bool isTrustedSid(PSID sid)
{
    if (sid == nullptr || !IsValidSid(sid))
        return false;
    for (const WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
        if (IsWellKnownSid(sid, type))
            return true;
    }
    // NT SERVICE\TrustedInstaller, which owns what Windows installs.
    static const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    const SID_IDENTIFIER_AUTHORITY* const authority = GetSidIdentifierAuthority(sid);
    constexpr DWORD kTrustedInstaller[] = {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464};
    // The authority and the sub-authority count must both match before the loop, so
    // GetSidSubAuthority is never asked for an index the SID lacks.
    if (std::memcmp(authority, &nt, sizeof nt) != 0 || *GetSidSubAuthorityCount(sid) != std::size(kTrustedInstaller))
        return false;
    for (DWORD i = 0; i < std::size(kTrustedInstaller); ++i) {
        if (*GetSidSubAuthority(sid, i) != kTrustedInstaller[i])
            return false;
    }
    return true;
}

// Who owns the open file and whom its access list lets change it.
std::optional<FileSecurity> securityOf(HANDLE file)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Only the owner and the DACL are requested; owner and dacl point into descriptor, so it is
    // freed only after every entry has been copied out.
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    FileSecurity security;
    security.ownerTrusted = isTrustedSid(owner);
    // A null DACL becomes hasAccessList false, which the check treats as open to all; a present
    // but empty list has no entries and so grants no one a change right.
    security.hasAccessList = dacl != nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            continue;
        AccessEntry entry;
        entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            entry.allows = true;
            entry.mask = allowed->Mask;
            // SidStart is the first field of the SID held inline in the entry, so its address is
            // the SID itself.
            entry.trustedSid = isTrustedSid(&allowed->SidStart);
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // A denying entry keeps mask 0 and trustedSid false, and the check passes over it
            // whatever those hold.
            entry.allows = false;
        } else {
            // Any other kind of entry (object, callback) may grant rights
            // this check cannot weigh: count it as granting all to anyone.
            entry.allows = true;
            entry.mask = GENERIC_ALL;
        }
        security.entries.push_back(entry);
    }
    LocalFree(descriptor);
    return security;
}

}  // namespace

bool onlyAdministratorsMayChange(const FileSecurity& security)
{
    if (!security.ownerTrusted || !security.hasAccessList)
        return false;  // the owner may change the access list; no list lets everyone in
    // On a directory, FILE_WRITE_DATA and FILE_APPEND_DATA add a file or a
    // directory to it, and FILE_DELETE_CHILD removes what it holds.
    constexpr unsigned long kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | WRITE_DAC |
                                            WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
    for (const AccessEntry& entry : security.entries) {
        // An entry refuses only when all four conditions hold: a Users entry with FILE_WRITE_DATA
        // refuses, but the same entry marked inherit-only, or SYSTEM's full control, does not.
        if (entry.allows && !entry.inheritOnly && !entry.trustedSid && (entry.mask & kChangeRights) != 0)
            return false;
    }
    return true;
}

// Builds the path under the ProgramData known folder; the fixed C: path serves only when that
// folder cannot be found, and CoTaskMemFree runs either way on the returned buffer.
std::string machineSettingsFile()
{
    wchar_t* programData = nullptr;
    std::string file;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &programData) == S_OK)
        file = utf8Of(programData) + "\\netclock\\netclock.conf";
    CoTaskMemFree(programData);
    return file.empty() ? std::string("C:\\ProgramData\\netclock\\netclock.conf") : file;
}

bool machineSettingsFileNeedsTrust()
{
    // The machine file is read as trusted whether or not a gained right is held, because
    // chooseSettingsFile ORs this value in.
    return true;
}

bool readTrustedFile(const std::string& path, bool trustedOnly, std::size_t largest, std::string& text,
                     std::string* why, bool* absent)
{
    // Resetting text and absent first means a refusal never leaves an earlier call's content or a
    // stale absent flag.
    text.clear();
    if (absent)
        *absent = false;
    auto refuse = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    // FILE_FLAG_BACKUP_SEMANTICS opens a directory too, so that it can be
    // told apart from a file that cannot be read.
    const UniqueHandle opened(CreateFileW(wideOf(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Only "file not found" and "path not found" count as absent; access denied, for example,
    // refuses with absent false, and loadSettings then treats the file as unusable.
    if (!opened) {
        const DWORD error = GetLastError();
        if (absent)
            *absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return refuse("cannot be read: " + systemMessage(error));
    }
    const HANDLE file = opened.get();
    BY_HANDLE_FILE_INFORMATION info{};
    // A pipe or a device is not a disk file, and a directory opened through the backup flag is
    // caught by its attribute.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse("not a regular file");
    // The security is taken from the open handle, so it belongs to the very file that is then
    // read; the handle's FILE_SHARE_READ alone keeps others from opening it to write or delete
    // meanwhile.
    if (trustedOnly) {
        const std::optional<FileSecurity> security = securityOf(file);
        if (!security || !onlyAdministratorsMayChange(*security))
            return refuse("not used: it must be owned by the Administrators group or SYSTEM, and no one else may "
                          "change it");
    }
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
            return refuse("cannot be read: " + systemMessage(GetLastError()));
        if (got == 0)
            break;
        // The size is checked before appending, so text never grows past largest; with largest
        // 65536, a 65537-byte file refuses as "larger than 64 KiB".
        if (text.size() + got > largest)
            return refuse("larger than " + std::to_string(largest / 1024) + " KiB");
        text.append(buffer, got);
    }
    return true;
}

bool readTrustedDirectory(const std::string& path, bool trustedOnly, const std::string& suffix, std::size_t largest,
                          std::vector<DirectoryFile>& files, std::string* why, bool* absent)
{
    files.clear();
    if (absent)
        *absent = false;
    auto refuse = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    // Held open, without leave to others to rename or remove it, while its
    // files are read; a link (reparse point) is opened as itself.
    const UniqueHandle opened(CreateFileW(wideOf(path).c_str(), FILE_LIST_DIRECTORY | READ_CONTROL, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened) {
        const DWORD error = GetLastError();
        if (absent)
            *absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return refuse("cannot be read: " + systemMessage(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(opened.get(), &info))
        return refuse("cannot be read: " + systemMessage(GetLastError()));
    // A directory link also carries the directory attribute, so the reparse test must come first
    // to refuse a link with its own message.
    if (trustedOnly && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return refuse("not used: it is a symbolic link or no directory");
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse("not a directory");
    if (trustedOnly) {
        const std::optional<FileSecurity> security = securityOf(opened.get());
        if (!security || !onlyAdministratorsMayChange(*security))
            return refuse("not used: it must be owned by the Administrators group or SYSTEM, and no one else may "
                          "change it");
    }

    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(wideOf(path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return refuse("cannot be read: " + systemMessage(GetLastError()));
    do {
        const std::string name = utf8Of(found.cFileName);
        // Only the name is tested: with ".conf", a.conf is kept and a.conf.off is dropped, and a
        // subdirectory named x.conf is kept and later refused by readTrustedFile as not a regular
        // file.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // std::string compares as unsigned bytes: the UTF-8 names in code
    // point order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Every kept name gets an entry, whether or not it can be read, so loadSettings sees each
        // failure in file.why and decides by trustedOnly whether to stop or pass over it.
        DirectoryFile& file = files.emplace_back();
        file.path = path + "\\" + name;
        // No absent flag is passed, so a drop-in removed between listing and reading is reported
        // as unreadable rather than passed over.
        readTrustedFile(file.path, trustedOnly, largest, file.text, &file.why);
    }
    return true;
}

}  // namespace netclock
