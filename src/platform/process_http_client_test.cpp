/*
 * Tests ProcessHttpClient against a local HTTP server and against shell-script helpers that
 * misbehave, checking either the exact body or the empty body. SetUp clears the proxy variables,
 * makes a scratch directory and counts the open descriptors. TearDown checks that no ended child
 * is left unreaped and that the descriptor count is back to that number, so every test also checks
 * that get() cleans up after the helper. The last tests run the helper's command line directly and
 * check defaultHttpHelperPath() with a fake file system.
 */
#include "platform/process_http_client.h"

#include "fakes/fake_file_system.h"
#include "netclock_config.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::LocalHttpServer;
using test::RefusingPort;
using test::ScriptedResponse;
using Fault = ScriptedResponse::Fault;

// The helper built with this program, its path fixed at build time by the configuration header.
const std::string kHelper = NETCLOCK_HTTP_HELPER_PATH;

std::size_t openDescriptors()
{
    // The iterator's own descriptor shows up in the listing, but it does so on every count, so two
    // counts can be compared.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// True when the process has a child that was never waited for.
bool hasUnwaitedChild()
{
    siginfo_t info{};
    // WNOWAIT leaves a child waitable, so the check reaps nothing itself, and WNOHANG returns at
    // once. With no child at all, waitid fails, and with children none of which has ended, si_pid
    // stays 0 in the zeroed info; both give false.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

std::string allByteValues()
{
    // The values 0 to 255 as chars, so that NUL and high bytes must pass through the pipe
    // unchanged.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// Keeps the proxy variables of the test's environment out of the way, and
// a scratch directory for helpers that misbehave.
class ProcessHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            const char* value = std::getenv(name);
            // The value, or its absence, is saved before it is unset so that TearDown can restore
            // it exactly. A proxy inherited from the test runner would otherwise carry the
            // requests meant for the local server.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        std::string pattern = (fs::temp_directory_path() / "netclock-helper-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place in the string's own buffer, hence data(); ASSERT
        // ends SetUp if it fails.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern;
        // Counted after every step that opens a descriptor here has closed it again, so TearDown's
        // count must match exactly.
        m_descriptorsBefore = openDescriptors();
    }

    void TearDown() override
    {
        // Whatever happened, get() left no process and no descriptor behind.
        EXPECT_FALSE(hasUnwaitedChild());
        EXPECT_EQ(m_descriptorsBefore, openDescriptors());
        // The two checks come before the directory is removed, while any helper still running
        // there would show up.
        fs::remove_all(m_dir);
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // A helper written as a shell script.
    std::string script(const std::string& name, const std::string& body, bool executable = true)
    {
        const fs::path path = m_dir / name;
        // The temporary stream is closed at the end of the statement, before the mode is set, so
        // the script is complete before any helper runs it.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // Without the execute bit, starting the file fails; this gives the "not executable" case.
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path.string();
    }

    fs::path m_dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    std::size_t m_descriptorsBefore = 0;
};

TEST_F(ProcessHttpClientTest, ReturnsTheBodyWhateverTheStatus)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    std::string large;
    // 1 MiB of bytes (i * 7 wrapping into a char), more than a pipe holds, so the client must
    // drain the pipe while the helper is still writing.
    for (int i = 0; i < 1024 * 1024; ++i)
        large += static_cast<char>(i * 7);
    const Case cases[] = {
        {"page", 200, "<html><p>time</p></html>"},
        {"server error page", 500, "<html><body><h1>500 Internal Server Error</h1></body></html>"},
        {"empty body", 200, ""},
        {"zero bytes kept", 200, "ab\0cd\0"s},
        {"every byte value", 200, allByteValues()},
        {"more than a pipe holds", 200, large},
    };
    LocalHttpServer server;
    ASSERT_NE(0, server.port());
    // One client serves all cases, and the server must see one request per case.
    ProcessHttpClient http(kHelper);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(ScriptedResponse::withStatus(c.status, c.body));
        EXPECT_EQ(c.body, http.get(server.url("/?42")));
    }
    ASSERT_EQ(std::size(cases), server.requests().size());
    EXPECT_EQ("/?42", server.requests().back().target);
}

TEST_F(ProcessHttpClientTest, NoResponseGivesTheEmptyBody)
{
    // 64 KiB, the size limit the cases around it are tested against.
    constexpr std::size_t kLimit = 64 * 1024;
    struct Case {
        const char* name;
        ScriptedResponse response;
    };
    const Case cases[] = {
        {"reset in the middle of the body", ScriptedResponse::withFault(Fault::ResetMidBody, std::string(20000, 'x'))},
        {"closed without an answer", ScriptedResponse::withFault(Fault::CloseWithoutAnswer)},
        {"stalled past the time limit", ScriptedResponse::withFault(Fault::Stall)},
        {"one byte over the size limit", ScriptedResponse::hugeBody(kLimit + 1, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(c.response);
        ASSERT_NE(0, server.port());
        // Limits of one second keep the stall case short.
        ProcessHttpClient http(kHelper, 1000ms, 1000ms, kLimit);
        EXPECT_EQ("", http.get(server.url("/?1")));
    }

    // A port that refuses the connection.
    RefusingPort closed;
    ASSERT_NE(0, closed.port());
    EXPECT_EQ("", ProcessHttpClient(kHelper).get(closed.url("/?1")));

    // The limit is the helper's: a body right at it still arrives.
    LocalHttpServer atLimit(ScriptedResponse::hugeBody(kLimit, false));
    // A longer total limit here so that the full 64 KiB arrives; the exact size shows the limit
    // lets a body of exactly that size through.
    EXPECT_EQ(kLimit, ProcessHttpClient(kHelper, 1000ms, 5000ms, kLimit).get(atLimit.url("/?1")).size());
}

TEST_F(ProcessHttpClientTest, HelperTakesTheProxyFromTheEnvironment)
{
    LocalHttpServer proxy(ScriptedResponse::ok("through the proxy"));
    ASSERT_NE(0, proxy.port());
    ::setenv("http_proxy", proxy.url("").c_str(), 1);

    // The .invalid name never resolves, so the body can only have come through the proxy, which
    // sees the absolute URL as its target.
    EXPECT_EQ("through the proxy", ProcessHttpClient(kHelper).get("http://time.example.invalid/?42"));
    ASSERT_EQ(1u, proxy.requests().size());
    EXPECT_EQ("http://time.example.invalid/?42", proxy.requests()[0].target);
}

TEST_F(ProcessHttpClientTest, LibcurlIsNeverMappedInTheCallingProcess)
{
    LocalHttpServer server(ScriptedResponse::ok("page"));
    ASSERT_NE(0, server.port());
    ASSERT_EQ("page", ProcessHttpClient(kHelper).get(server.url("/?1")));

    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    // /proc/self/maps lists every file mapped into this process; after a successful get() it has
    // no libcurl, so the library was loaded only in the helper.
    EXPECT_EQ(std::string::npos, mapped.find("libcurl"));
}

TEST_F(ProcessHttpClientTest, HelperThatFailsGivesTheEmptyBody)
{
    // The rogue helper below creates this file if anything ever runs it.
    const std::string marker = (m_dir / "started").string();
    struct Case {
        const char* name;
        std::string helper;
    };
    const Case cases[] = {
        {"no such file", (m_dir / "missing").string()},
        {"not executable", script("not-executable", "printf page", false)},
        {"directory", m_dir.string()},
        {"ends with a failure after the body", script("fails", "printf page; exit 1")},
        {"killed after the body", script("killed", "printf page; kill -KILL $$")},
        {"more than the size limit", script("too-much", "head -c 1025 /dev/zero")},
        {"relative path, never started", "netclock-http"},
        {"empty path", ""},
    };
    // A helper by that relative name in the working directory must not run.
    const fs::path before = fs::current_path();
    // From the scratch directory, a search for the relative name "netclock-http" would find the
    // rogue script.
    fs::current_path(m_dir);
    script("netclock-http", "touch " + marker + "; printf page");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessHttpClient http(c.helper, 1000ms, 1000ms, 1024);
        // The scripts ignore their arguments, so the URL matters only to a real helper.
        EXPECT_EQ("", http.get("http://127.0.0.1:9/?1"));
    }
    fs::current_path(before);
    // The marker's absence shows that neither the relative path nor the empty path ran anything.
    EXPECT_FALSE(fs::exists(marker));

    // The same client does get a body from a helper that behaves.
    EXPECT_EQ("page", ProcessHttpClient(script("works", "printf page"), 1000ms, 1000ms, 1024).get("x"));
    // 1024 bytes, exactly the limit, arrive, while the 1025 of the "too-much" case give the empty
    // body.
    EXPECT_EQ(std::string(1024, '\0'),
              ProcessHttpClient(script("at-limit", "head -c 1024 /dev/zero"), 1000ms, 1000ms, 1024).get("x"));
}

TEST_F(ProcessHttpClientTest, HelperGetsNoOtherDescriptorOfTheProgram)
{
    // A descriptor that exec alone would pass on.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so only get() itself can keep it from the helper.
    ASSERT_GE(inheritable, 0);
    // In the script, $$ is the shell's own process ID, and /proc/<pid>/fd/N exists only for an
    // open descriptor.
    const std::string probe = "/proc/$$/fd/";
    const std::string helper = script("descriptors", "for fd in 0 1 2 " + std::to_string(inheritable) +
                                                          "; do [ -e " + probe + "$fd ] && printf \" $fd\"; done; exit 0");

    // Only the three standard descriptors reach the helper.
    EXPECT_EQ(" 0 1 2", ProcessHttpClient(helper).get("x"));
    ::close(inheritable);
}

TEST_F(ProcessHttpClientTest, HelperStillRunningAfterTheTimeLimitIsKilled)
{
    // After printf, exec keeps the same process, with the pipe still open, asleep for 600 seconds.
    const std::string helper = script("hangs", "printf part; exec sleep 600");
    // Connect limit 100 ms, total 200 ms; the helper is killed kHelperGrace (5 s) after the total
    // limit.
    ProcessHttpClient http(helper, 100ms, 200ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", http.get("x"));
    const auto waited = std::chrono::steady_clock::now() - start;

    // Not a speed figure: only the kill after the time limit and its grace
    // can have ended a helper that sleeps for ten minutes.
    EXPECT_GE(waited, 200ms + ProcessHttpClient::kHelperGrace - 100ms);
    // Far below the 600-second sleep: the kill, not the helper, ended the wait.
    EXPECT_LT(waited, 60s);
}

TEST_F(ProcessHttpClientTest, HelperRefusesAMalformedCommandLine)
{
    // The arguments are URL, connect limit, total limit and size limit. Each line is missing one,
    // has one too many, or has one that is not a plain non-negative number.
    const std::string arguments[] = {
        "",
        "http://127.0.0.1:9/ 1000 1000",
        "http://127.0.0.1:9/ 1000 1000 64 extra",
        "http://127.0.0.1:9/ ten 1000 64",
        "http://127.0.0.1:9/ 1000 -1 64",
        "http://127.0.0.1:9/ 1000 1000 -64",
        "http://127.0.0.1:9/ 1000 1000 64k",
    };
    for (const std::string& argument : arguments) {
        SCOPED_TRACE(argument);
        // std::system runs the line through the shell; its status is decoded with the wait macros,
        // and 2 is the helper's status for a bad command line.
        const int status = std::system((kHelper + " " + argument + " 2>/dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(2, WEXITSTATUS(status));
    }
    const int status = std::system((kHelper + " http://127.0.0.1:9/ 1000 1000 64 >/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "no response is an empty body, written in full";
}

TEST(DefaultHttpHelperPath, LiesBesideTheExecutable)
{
    struct Case {
        const char* name;
        std::string directory;
        std::string path;
    };
    // A reldir of "." means the helper sits directly beside the executable, with no extra path
    // component.
    const std::string reldir = std::string(NETCLOCK_HELPER_RELDIR) == "." ? "" : NETCLOCK_HELPER_RELDIR "/";
    const Case cases[] = {
        {"a directory", "/opt/netclock", "/opt/netclock/" + reldir + "netclock-http"},
        {"the root directory", "", "/" + reldir + "netclock-http"},
        {"directory not known", ".", ""},
        {"a relative directory", "opt/netclock", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeFileSystem files;
        files.directory = c.directory;
        EXPECT_EQ(c.path, defaultHttpHelperPath(files));
    }
}

}  // namespace
}  // namespace netclock
