#pragma once

#include <filesystem>
#include <string>

namespace netclock::test {

// A directory of its own for one test, made at once (as mkdtemp does) and
// removed with all it holds when the object goes. A test may take the write or
// search right away from any directory in it: they are given back before
// the removal, so that it also works for a user without root's power over
// permissions. Throws when the directory cannot be made, which fails the
// test that made it.
class TempDir {
public:
    // "<parent>/<prefix>-XXXXXX"; the system's temporary directory unless
    // `parent` is given.
    explicit TempDir(const std::string& prefix, const std::filesystem::path& parent = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }
    // The path as a string, for interfaces that take one.
    std::string string() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// Where to make a directory for what a test runs as another user (nobody):
// the system's temporary directory when every user may pass through it,
// else /tmp. A build tree in a clone under /root (mode 0700) is out of
// such a user's reach.
std::filesystem::path tempParentForEveryUser();

// Every byte of a file; empty when it cannot be read.
std::string contentOf(const std::filesystem::path& path);

// Makes `path` hold exactly `bytes` (created or cut).
void putContent(const std::filesystem::path& path, const std::string& bytes);

}  // namespace netclock::test
