/*
 * Tests runProgram by running small /bin/sh scripts written into a fresh temporary directory, each
 * with an output limit and a time limit, and checking the returned ProgramRun's ended flag, exit
 * code, output and failure text. The fixture counts open descriptors before each test. Its
 * TearDown then checks that the count is unchanged and that no ended child was left unwaited, so
 * every case also checks cleanup. The cases cover a normal exit, refused starts, a killed program,
 * too much output, an inherited descriptor and a program that outlives its time limit.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Counts this process's descriptors by listing /proc/self/fd. Only two counts are ever compared,
// so a descriptor the listing itself holds open appears in both and cancels out.
std::size_t openDescriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// True when the process has a child that was never waited for.
bool hasUnwaitedChild()
{
    siginfo_t info{};
    // Sees only a child that has already ended: WNOHANG leaves si_pid at 0 for one still running,
    // and WNOWAIT leaves the found child waitable. With no children at all, waitid fails with
    // ECHILD and this gives false.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// A scratch directory for programs written as shell scripts.
class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer;
        // afterwards it holds the name of the directory it made.
        std::string pattern = (fs::temp_directory_path() / "netclock-child-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern;
        // Taken last in SetUp, so TearDown compares against the state just before the test body
        // ran.
        m_descriptorsBefore = openDescriptors();
    }

    void TearDown() override
    {
        // Whatever happened, the run left no process and no descriptor behind.
        EXPECT_FALSE(hasUnwaitedChild());
        EXPECT_EQ(m_descriptorsBefore, openDescriptors());
        fs::remove_all(m_dir);
    }

    // With executable false the script gets only owner read and write, so exec refuses it and the
    // run cannot start.
    std::string script(const std::string& name, const std::string& body, bool executable = true)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path.string();
    }

    fs::path m_dir;

private:
    std::size_t m_descriptorsBefore = 0;
};

TEST_F(RunProgramTest, CollectsTheOutputAndTheExitCode)
{
    struct Case {
        const char* name;
        std::string body;
        std::string output;
        int exitCode;
    };
    // The s suffix keeps the embedded zero bytes in the expected string; a plain literal would end
    // at the first one.
    const Case cases[] = {
        {"a line", "echo 'clock=set'", "clock=set\n", 0},
        {"nothing", "exit 0", "", 0},
        {"zero bytes kept", "printf 'ab\\000cd\\000'", "ab\0cd\0"s, 0},
        {"exit code with output", "printf 'network_time=none\\n'; exit 2", "network_time=none\n", 2},
        {"more than a pipe holds", "head -c 1048576 /dev/zero", std::string(1024 * 1024, '\0'), 0},
        {"arguments in order", "printf '%s|' \"$@\"", "--format=kv|--query|", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 2 MiB limit leaves room for the 1 MiB case. Every case gets the same two arguments,
        // but only the last one prints them.
        const ProgramRun run = runProgram(script("program", c.body), {"--format=kv", "--query"}, 2 * 1024 * 1024, 5s);
        EXPECT_TRUE(run.ended) << run.failure;
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.output, run.output);
    }
}

TEST_F(RunProgramTest, FailuresSayWhy)
{
    const std::string marker = (m_dir / "started").string();
    struct Case {
        const char* name;
        std::string program;
        std::string failure;  // a part of the message
    };
    const Case cases[] = {
        {"no such file", (m_dir / "missing").string(), "cannot start"},
        {"not executable", script("not-executable", "echo x", false), "cannot start"},
        {"a directory", m_dir.string(), "cannot start"},
        {"killed", script("killed", "echo x; kill -KILL $$"), "killed by signal 9"},
        {"more than the output limit", script("too-much", "head -c 1025 /dev/zero"), "more than 1024 bytes"},
        {"relative path, never started", "netclock-sync", "no absolute path"},
        {"empty path", "", "no absolute path"},
    };
    // A program by that relative name in the working directory must not run.
    const fs::path before = fs::current_path();
    fs::current_path(m_dir);
    // The script would create the marker if run, and the working directory is now m_dir. The
    // marker check after the loop shows the relative name was never resolved against the working
    // directory.
    script("netclock-sync", "touch " + marker);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 1024-byte limit matches the expected "more than 1024 bytes" message, since the
        // too-much script writes 1025 bytes.
        const ProgramRun run = runProgram(c.program, {}, 1024, 5s);
        EXPECT_FALSE(run.ended);
        EXPECT_NE(std::string::npos, run.failure.find(c.failure)) << run.failure;
    }
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(marker));

    // Right at the limit is not over it.
    const ProgramRun atLimit = runProgram(script("at-limit", "head -c 1024 /dev/zero"), {}, 1024, 5s);
    // Exactly 1024 bytes under a 1024-byte limit ends normally, so the limit includes its own
    // value.
    EXPECT_TRUE(atLimit.ended);
    EXPECT_EQ(1024u, atLimit.output.size());
}

TEST_F(RunProgramTest, GetsNoOtherDescriptorAndReadsNothing)
{
    // A descriptor that exec alone would pass on.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    const std::string probe = "/proc/$$/fd/";
    // The script lists which of 0, 1, 2 and the open /dev/null descriptor exist in its own
    // /proc/$$/fd, then prints what cat reads from stdin.
    const std::string program = script("descriptors", "for fd in 0 1 2 " + std::to_string(inheritable) +
                                                          "; do [ -e " + probe + "$fd ] && printf \" $fd\"; done; "
                                                          "printf ' stdin:'; cat");

    const ProgramRun run = runProgram(program, {}, 1024, 5s);
    // The /dev/null descriptor is missing from the list and nothing follows "stdin:", so cat hit
    // end-of-file at once.
    EXPECT_EQ(" 0 1 2 stdin:", run.output);
    ::close(inheritable);
}

TEST_F(RunProgramTest, ProgramStillRunningAfterTheTimeLimitIsKilled)
{
    // exec makes sleep the child itself, so killing the child ends the program and leaves no other
    // process holding its output open.
    const std::string program = script("hangs", "printf part; exec sleep 600");

    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram(program, {}, 1024, 300ms);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(run.ended);
    EXPECT_NE(std::string::npos, run.failure.find("did not end within 300 ms")) << run.failure;
    // Not a speed figure: only the kill after the time limit can have ended a
    // program that sleeps for ten minutes.
    EXPECT_GE(waited, 300ms);
    // A loose bound that only rules out waiting for the 600-second sleep to finish.
    EXPECT_LT(waited, 60s);
}

}  // namespace
}  // namespace netclock
