#pragma once

#include "platform/file_system.h"

namespace netclock {

// FileSystem on POSIX file descriptors.
class PosixFileSystem final : public FileSystem {
public:
    std::string executableDirectory() override;
    bool writeFile(const std::string& path, std::string_view bytes) override;
    std::unique_ptr<LineReader> openForReading(const std::string& path) override;
};

}  // namespace netclock
