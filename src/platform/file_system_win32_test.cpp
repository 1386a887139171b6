#include "platform/file_system_win32.h"

#include "support/file_system_contract.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::FileSystemContract;
using test::putContent;

// The store and read-back every FileSystem passes, on this one.
INSTANTIATE_TEST_SUITE_P(Win32, FileSystemContract,
                         ::testing::Values(test::FileSystemFactory{"Win32FileSystem", [](const std::string& directory) {
                             return std::make_unique<Win32FileSystem>(directory);
                         }}));

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class Win32FileSystemTest : public ::testing::Test {
protected:
    std::unique_ptr<LineReader> store(std::string_view bytes) { return m_files.storeAndReadBack("log", bytes); }

    test::TempDir m_scratch{"netclock-fs"};
    const fs::path& m_dir = m_scratch.path();
    Win32FileSystem m_files{m_scratch.string()};
};

TEST_F(Win32FileSystemTest, ExecutableDirectoryHoldsTheRunningProgram)
{
    // Under Wine the build tree is on drive Z:, the root of the host.
    std::string expected = "z:" + std::string(TEST_EXECUTABLE_DIR);
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(lowered(expected), lowered(executableDirectory()));
    EXPECT_TRUE(Win32FileSystem::ofExecutable().hasDirectory());
}

TEST_F(Win32FileSystemTest, NoOneWritesOrRemovesTheFileWhileItIsRead)
{
    const fs::path path = m_dir / "log";
    const auto reader = store("stored\n");
    ASSERT_NE(nullptr, reader);

    const HANDLE other = CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, other);
    if (other != INVALID_HANDLE_VALUE)
        CloseHandle(other);
    EXPECT_FALSE(DeleteFileW(path.wstring().c_str()));
    EXPECT_FALSE(MoveFileW(path.wstring().c_str(), (m_dir / "moved").wstring().c_str()));

    EXPECT_EQ(std::vector<std::string>{"stored"}, test::allLines(*reader));
}

TEST_F(Win32FileSystemTest, KeepsTheDirectoryItWasGiven)
{
    // Held from the start: it can be neither renamed nor replaced.
    EXPECT_FALSE(MoveFileW(m_dir.wstring().c_str(), (m_dir.wstring() + L"-moved").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_FALSE(RemoveDirectoryW(m_dir.wstring().c_str()));
    ASSERT_NE(nullptr, store("kept\n"));
    EXPECT_EQ("kept\n", contentOf(m_dir / "log"));
}

TEST_F(Win32FileSystemTest, WithoutADirectoryNothingIsStored)
{
    putContent(m_dir / "file", "a file\n");
    for (const std::string& directory : {std::string(), (m_dir / "absent").string(), (m_dir / "file").string()}) {
        SCOPED_TRACE(directory);
        Win32FileSystem files(directory);
        EXPECT_FALSE(files.hasDirectory());
        EXPECT_EQ(nullptr, files.storeAndReadBack("log", "bytes\n"));
    }
    EXPECT_EQ("a file\n", contentOf(m_dir / "file"));
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

TEST_F(Win32FileSystemTest, OnlyAPlainFileIsWrittenAndARefusedOneIsLeftAlone)
{
    // A second name for another file: writing `log` would change it.
    putContent(m_dir / "elsewhere", "someone else's\n");
    ASSERT_TRUE(CreateHardLinkW((m_dir / "log").wstring().c_str(), (m_dir / "elsewhere").wstring().c_str(), nullptr));
    EXPECT_EQ(nullptr, store("written\n"));
    EXPECT_EQ("someone else's\n", contentOf(m_dir / "elsewhere"));
    fs::remove(m_dir / "log");

    fs::create_directory(m_dir / "log");
    EXPECT_EQ(nullptr, store("written\n"));
    EXPECT_TRUE(fs::is_directory(m_dir / "log"));
    fs::remove(m_dir / "log");

    for (const std::string& name : {std::string("..\\log"), std::string("sub/log"), std::string("c:log"), std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, m_files.storeAndReadBack(name, "written\n")) << "a name, not a path";
    }
    EXPECT_FALSE(fs::exists(m_dir.parent_path() / "log"));
}

TEST(Win32LogPlace, InstalledUnderProgramFilesElseBesideTheProgram)
{
    const std::vector<std::string> programFiles = {"C:\\Program Files", "C:\\Program Files (x86)"};
    const std::string appData = "C:\\Users\\ann\\AppData\\Local";
    struct Case {
        const char* name;
        std::string executableDirectory;
        std::vector<std::string> programFilesFolders;
        std::string localAppData;
        bool installed;
        std::string base;  // "" for nowhere
    } cases[] = {
        {"a build tree", "Z:\\work\\build\\bin", programFiles, appData, false, "Z:\\work\\build\\bin"},
        {"a copy of the user's", "C:\\Users\\ann\\netclock", programFiles, appData, false,
         "C:\\Users\\ann\\netclock"},
        {"installed", "C:\\Program Files\\netclock", programFiles, appData, true, appData},
        {"installed, 32-bit folder", "C:\\Program Files (x86)\\netclock", programFiles, appData, true, appData},
        {"installed, deeper", "C:\\Program Files\\tools\\netclock", programFiles, appData, true, appData},
        {"installed, right in it", "C:\\Program Files", programFiles, appData, true, appData},
        {"case as the file system ignores it", "c:\\PROGRAM FILES\\netclock", programFiles, appData, true, appData},
        {"forward slashes", "C:/Program Files/netclock", programFiles, appData, true, appData},
        {"a folder named with a trailing separator", "C:\\Program Files\\netclock", {"C:\\Program Files\\"},
         appData, true, appData},
        {"a name that only begins alike", "C:\\Program Files Mine\\netclock", programFiles, appData, false,
         "C:\\Program Files Mine\\netclock"},
        {"a name that only begins alike, 32-bit", "C:\\Program Files (x86)x\\netclock", programFiles, appData, false,
         "C:\\Program Files (x86)x\\netclock"},
        {"on another drive", "D:\\Program Files\\netclock", programFiles, appData, false,
         "D:\\Program Files\\netclock"},
        {"Program Files unknown", "C:\\Program Files\\netclock", {"", ""}, appData, false,
         "C:\\Program Files\\netclock"},
        {"installed, no LocalAppData", "C:\\Program Files\\netclock", programFiles, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Win32LogPlace place =
            chooseLogPlace(Win32LogPlaceFacts{c.executableDirectory, c.programFilesFolders, c.localAppData});
        EXPECT_EQ(!c.installed, place.besideProgram);
        EXPECT_EQ(c.base, place.base);
        EXPECT_EQ(c.installed && !c.base.empty() ? std::vector<std::string>{"netclock"} : std::vector<std::string>{},
                  place.below);
    }
}

TEST_F(Win32FileSystemTest, MakesWhatIsMissingBelowTheBaseAndStoresThere)
{
    Win32FileSystem made = Win32FileSystem::openMakingBelow(m_scratch.string(), {"local", "netclock"});
    ASSERT_TRUE(made.hasDirectory());
    ASSERT_NE(nullptr, made.storeAndReadBack("log", "page\n"));
    EXPECT_EQ("page\n", contentOf(m_dir / "local" / "netclock" / "log"));

    // There already: opened as it is, what it holds kept.
    putContent(m_dir / "local" / "other", "kept\n");
    EXPECT_TRUE(Win32FileSystem::openMakingBelow(m_scratch.string(), {"local", "netclock"}).hasDirectory());
    EXPECT_EQ("kept\n", contentOf(m_dir / "local" / "other"));
}

TEST_F(Win32FileSystemTest, NothingButAPlainDirectoryBelowTheBase)
{
    putContent(m_dir / "file", "a file\n");
    const struct {
        const char* name;
        std::string base;
        std::vector<std::string> below;
    } cases[] = {
        {"a file at the name", m_scratch.string(), {"file"}},
        {"a file above the name", m_scratch.string(), {"file", "netclock"}},
        {"the parent", m_scratch.string(), {".."}},
        {"a path, not a name", m_scratch.string(), {"a\\b"}},
        {"another drive", m_scratch.string(), {"c:netclock"}},
        {"an empty name", m_scratch.string(), {""}},
        {"no base", "", {"netclock"}},
        {"a base that is missing", (m_dir / "absent").string(), {"netclock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Win32FileSystem files = Win32FileSystem::openMakingBelow(c.base, c.below);
        EXPECT_FALSE(files.hasDirectory());
        EXPECT_EQ(nullptr, files.storeAndReadBack("log", "bytes\n"));
    }
    EXPECT_EQ("a file\n", contentOf(m_dir / "file"));
    EXPECT_EQ((std::vector<fs::path>{m_dir / "file"}),
              std::vector<fs::path>(fs::directory_iterator(m_dir), fs::directory_iterator()));
}

TEST_F(Win32FileSystemTest, NeverWritesThroughASymbolicLink)
{
    putContent(m_dir / "target", "someone else's\n");
    const bool made = CreateSymbolicLinkW((m_dir / "log").wstring().c_str(), (m_dir / "target").wstring().c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW((m_dir / "log").wstring().c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system made no symbolic link (Wine 8 reports success and makes none)";
    EXPECT_EQ(nullptr, store("written\n"));
    EXPECT_EQ("someone else's\n", contentOf(m_dir / "target"));
}

}  // namespace
}  // namespace netclock
