#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace netclock {

// What became of a program run by runProgram().
struct ProgramRun {
    bool ended = false;   // it ended by itself, with an exit code
    int exitCode = -1;    // when ended
    std::string output;   // its standard output, complete only when ended
    std::string failure;  // when not ended: why, in a few words
};

// Runs the program at `path` (absolute; never looked up in PATH, never
// through a shell) with `arguments` after its name and this process's
// environment. Its standard input reads /dev/null, its standard error is
// this process's, its standard output is collected; it gets no other
// descriptor of this process, no signal blocked and SIGPIPE at its default.
// Waits for its end; a program that writes more than `maxOutputBytes` or has
// not ended after `timeLimit` is killed. The program is always waited for:
// no process and no descriptor outlives the call.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& arguments,
                      std::size_t maxOutputBytes, std::chrono::milliseconds timeLimit);

}  // namespace netclock
