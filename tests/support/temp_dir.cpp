/*
 * Makes and removes per-test directories and reads and writes small files. TempDir's constructor
 * tries random names until one can be created. Its destructor gives the owner's rights back
 * through the tree before removing it. tempParentForEveryUser() checks that every directory up to
 * the root can be searched by others.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace netclock::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix, const fs::path& parent)
{
    // As mkdtemp() does, on every system: a new name of six random
    // characters, made by this call and no other, for its owner alone.
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 random(std::random_device{}());
    // sizeof counts the terminating NUL, so 63 - 2 = 61 is the last index of the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kCharacters - 2);
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 6; ++i)
            name += kCharacters[pick(random)];
        // create_directory() returns false without an error when the name exists, and the loop
        // then tries another name; any real error ends the attempts.
        if (fs::create_directory(base / name, error)) {
            m_path = base / name;
            // Replacing the mode gives exactly 0700 whatever the umask did.
            fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace, error);
            return;
        }
        if (error)
            break;
    }
    throw std::runtime_error("cannot make a directory in " + base.string() + ": " + error.message());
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
    // The iterator visits a directory before entering it, so its rights are back by the time
    // increment() opens it. Symlinks are skipped so nothing outside the tree is changed. Errors
    // end the walk or are ignored, so the destructor does not throw.
    for (fs::recursive_directory_iterator entry(m_path, walking), end; !walking && entry != end;
         entry.increment(walking)) {
        std::error_code ignored;
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            reopen(entry->path());
    }
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path tempParentForEveryUser()
{
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error)
        return "/tmp";
    // weakly_canonical resolves symlinks so the real chain is checked. For example, a temporary
    // directory under /root with mode 0700 fails others_exec there and gives /tmp. The root is its
    // own parent, so the root check ends the loop.
    for (fs::path path = fs::weakly_canonical(temp, error); !error; path = path.parent_path()) {
        const fs::perms perms = fs::status(path, error).permissions();
        if (error || (perms & fs::perms::others_exec) == fs::perms::none)
            return "/tmp";
        if (path == path.root_path())
            return temp;
    }
    return "/tmp";
}

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putContent(const fs::path& path, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace netclock::test
