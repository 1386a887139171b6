#include "support/temp_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace netclock::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix, const fs::path& parent)
{
    std::string pattern = ((parent.empty() ? fs::temp_directory_path() : parent) / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a directory " + pattern + ": " + std::strerror(errno));
    m_path = pattern;
}

TempDir::~TempDir()
{
    // Rights taken away by a test come back first, from the top down, so
    // that every directory can be entered and emptied.
    const auto reopen = [](const fs::path& directory) {
        std::error_code ignored;
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
    };
    reopen(m_path);
    std::error_code walking;
    for (fs::recursive_directory_iterator entry(m_path, walking), end; !walking && entry != end;
         entry.increment(walking)) {
        std::error_code ignored;
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            reopen(entry->path());
    }
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putContent(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace netclock::test
