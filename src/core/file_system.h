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

// The program's own directory, and the one file operation the program needs
// in it.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Stores `bytes` as the file `name` in the program's directory, created
    // or emptied first, and gives a reader over what was stored, read back
    // from its start through the same open file: the file is never opened
    // again by its name, so nothing put in its place meanwhile is read.
    // Never follows or writes through a symbolic link. nullptr when the file
    // could not be opened or written in full; the file closes with the
    // reader.
    virtual std::unique_ptr<LineReader> storeAndReadBack(const std::string& name, std::string_view bytes) = 0;
};

}  // namespace netclock
