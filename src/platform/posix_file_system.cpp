// Placeholder so the skeleton links; the real file operations replace it.
#include "platform/posix_file_system.h"

namespace netclock {

std::string PosixFileSystem::executableDirectory() { return "."; }
bool PosixFileSystem::writeFile(const std::string&, std::string_view) { return false; }
std::unique_ptr<LineReader> PosixFileSystem::openForReading(const std::string&) { return nullptr; }

}  // namespace netclock
