#pragma once

#include "nettime/text_line_reader.h"
#include "platform/file_system.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace netclock::test {

// Files in memory. Records every call; can be told to fail writes or opens.
// Readers read the file as it was when opened, with the line rule of a
// real file, and count themselves while they are open.
class FakeFileSystem final : public FileSystem {
public:
    struct Call {
        enum class Kind { Write, OpenForReading };
        Kind kind;
        std::string path;
        std::string bytes;  // what was to be written
        friend bool operator==(const Call&, const Call&) = default;
    };

    std::string directory = "/opt/netclock";
    std::map<std::string, std::string> files;
    bool failWrites = false;  // a failed write leaves the file as it was
    bool failOpens = false;
    std::vector<Call> calls;
    int openReaders = 0;
    int linesRead = 0;

    std::string executableDirectory() override { return directory; }

    bool writeFile(const std::string& path, std::string_view bytes) override
    {
        calls.push_back({Call::Kind::Write, path, std::string(bytes)});
        if (failWrites)
            return false;
        files[path] = std::string(bytes);
        return true;
    }

    std::unique_ptr<LineReader> openForReading(const std::string& path) override
    {
        calls.push_back({Call::Kind::OpenForReading, path, {}});
        const auto file = files.find(path);
        if (failOpens || file == files.end())
            return nullptr;
        return std::make_unique<CountedReader>(file->second, openReaders, linesRead);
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
