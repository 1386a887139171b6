#pragma once

#include "core/file_system.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace netclock::test {

// Makes the FileSystem under test, storing in the given directory.
struct FileSystemFactory {
    std::string name;  // ends the names of its tests
    std::function<std::unique_ptr<FileSystem>(const std::string& directory)> make;
};

// What every FileSystem does with `log` in a scratch directory: stores
// exactly the bytes, emptying what was there, and reads them back by the
// line rule, lines longer than any buffer included. The cases are in
// tests/support/file_system_contract.cpp; each platform's test runs them
// with one line:
//
//   INSTANTIATE_TEST_SUITE_P(Posix, FileSystemContract, ::testing::Values(posixFiles()));
class FileSystemContract : public ::testing::TestWithParam<FileSystemFactory> {
protected:
    std::unique_ptr<LineReader> store(std::string_view bytes) { return m_files->storeAndReadBack("log", bytes); }

    TempDir m_scratch{"netclock-fs"};
    std::unique_ptr<FileSystem> m_files = GetParam().make(m_scratch.string());
};

// Every line a reader gives, to its end.
std::vector<std::string> allLines(LineReader& reader);

void PrintTo(const FileSystemFactory& factory, std::ostream* out);

}  // namespace netclock::test
