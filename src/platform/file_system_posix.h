#pragma once

#include "core/file_system.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace netclock {

// FileSystem on POSIX file descriptors, in a directory held open from the
// start: renaming the directory, or putting a symbolic link in its place,
// changes nothing for the files written afterwards.
//
// The file it writes lies in the program's own directory, so it is careful
// about what it opens: it never follows a symbolic link, and it only ever
// writes to and reads from a regular file with one name. A file with more
// than one hard link is refused, since writing it would change another
// name's file too. A refused file is left exactly as it was.
class PosixFileSystem final : public FileSystem {
public:
    // Holds `directory` open. With an empty path, or one that cannot be
    // opened as a directory, there is no directory: nothing is stored.
    explicit PosixFileSystem(const std::string& directory);
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    // The directory that holds the running executable, held open; no
    // directory when it cannot be told which directory that is (its path
    // no longer leads to this very executable, for one).
    static PosixFileSystem ofExecutable();

    // The directory `log` goes to (see chooseLogDirectory), held open;
    // missing directories below its base are made, never through a
    // symbolic link. No directory when that fails. `gainedRights`: the
    // program holds a right its caller lacks, and no environment counts.
    static PosixFileSystem forLog(bool gainedRights);

    // `base`, opened as it is named, then each of `below` in turn inside it,
    // made (with `mode`) where missing; none of those may be a symbolic
    // link. No directory when any step fails.
    static PosixFileSystem openMakingBelow(const std::string& base, const std::vector<std::string>& below,
                                           mode_t mode);

    // False when there is no directory.
    bool hasDirectory() const { return m_directory >= 0; }

    // nullptr, and the file untouched, when `name` is a symbolic link, a
    // directory, any other non-regular file or a file with several hard
    // links; nullptr also when the file could not be created or written in
    // full. A read error ends the reader's file early.
    std::unique_ptr<LineReader> storeAndReadBack(const std::string& name, std::string_view bytes) override;

private:
    struct NoDirectory {};
    explicit PosixFileSystem(NoDirectory) {}
    PosixFileSystem(int directoryFd, NoDirectory) : m_directory(directoryFd) {}

    int m_directory = -1;
};

// What decides where `log` goes.
struct LogPlaceFacts {
    std::string executableDirectory;  // as executableDirectory() gives it
    std::string installBindir;        // where the programs are installed to
    unsigned realUid = 0;
    std::string passwdHome;           // the real user's home from the user database; "" when none
    // The environment, read only without a gained right; nullptr when unset.
    const char* stateDirectory = nullptr;  // STATE_DIRECTORY, set by systemd (StateDirectory=)
    const char* xdgStateHome = nullptr;
    const char* home = nullptr;
};

// Where `log` goes. A program run from anywhere but the directory it is
// installed to (a build tree, a copy of its own) keeps it beside itself.
// The installed program keeps it in a state directory: the service's own
// (STATE_DIRECTORY) when systemd names one, /var/lib/netclock for root,
// else $XDG_STATE_HOME/netclock, falling back to ~/.local/state/netclock;
// for a user whose home is / (the timer's dynamic user), /var/lib/netclock
// when it is there. With a gained right (`gainedRights`) the environment
// does not count: the home is the user database's entry for the real user.
struct LogPlace {
    bool besideProgram = true;
    std::string base;                // an existing directory, taken as it is named
    std::vector<std::string> below;  // made inside it where missing, never through a link
    mode_t mode = 0700;              // for the directories made
};
LogPlace chooseLogPlace(const LogPlaceFacts& facts, bool gainedRights);

// The directory that holds the running executable, from /proc/self/exe,
// without a trailing slash ("" for the root directory); "." when it cannot
// be read.
std::string executableDirectory();

}  // namespace netclock
