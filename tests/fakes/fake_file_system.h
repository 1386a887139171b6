#pragma once

#include "core/text_line_reader.h"
#include "core/file_system.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netclock::test {

// Files in memory. Records every file stored; can be told to fail. Readers
// read the file as it was when stored, with the line rule of a real file,
// and count themselves while they are open.
class FakeFileSystem final : public FileSystem {
public:
    std::map<std::string, std::string> files;
    bool failWrites = false;  // a failed write leaves the file as it was
    // When set, the file reads back as this text, as a file that someone
    // else wrote to right after it was stored would.
    std::optional<std::string> changedAfterWrite;
    std::vector<std::string> stored;  // names, in order
    int openReaders = 0;
    int linesRead = 0;

    std::unique_ptr<LineReader> storeAndReadBack(const std::string& name, std::string_view bytes) override
    {
        stored.push_back(name);
        if (failWrites)
            return nullptr;
        files[name] = changedAfterWrite.value_or(std::string(bytes));
        return std::make_unique<CountedReader>(files[name], openReaders, linesRead);
    }

private:
    class CountedReader final : public LineReader {
    public:
        CountedReader(std::string text, int& openReaders, int& linesRead)
            : m_lines(std::move(text)), m_openReaders(openReaders), m_linesRead(linesRead)
        {
            ++m_openReaders;
        }
        ~CountedReader() override { --m_openReaders; }
        bool atEnd() override { return m_lines.atEnd(); }
        std::string readLine() override
        {
            ++m_linesRead;
            return m_lines.readLine();
        }

    private:
        TextLineReader m_lines;
        int& m_openReaders;
        int& m_linesRead;
    };
};

}  // namespace netclock::test
