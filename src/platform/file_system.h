#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace netclock {

// Reads a file line by line. A line ends at a line feed; the line feed and a
// carriage return right before it are not part of the line.
class LineReader {
public:
    virtual ~LineReader() = default;
    virtual bool atEnd() = 0;
    virtual std::string readLine() = 0;
};

// The few file operations the program needs.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Directory that holds the running executable, without a trailing slash.
    virtual std::string executableDirectory() = 0;

    // Creates the file or replaces its content with `bytes`, and closes it. Never
    // follows or writes through a symbolic link. False when the file could
    // not be opened, written in full or closed.
    virtual bool writeFile(const std::string& path, std::string_view bytes) = 0;

    // Opens the file for reading from its start; nullptr when it cannot be
    // opened. Never follows a symbolic link. The file closes with the reader.
    virtual std::unique_ptr<LineReader> openForReading(const std::string& path) = 0;
};

}  // namespace netclock
