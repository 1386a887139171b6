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
