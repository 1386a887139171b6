// Runs the netclock-timepage program itself, as a user or a test of netclock
// would: its options, its start-up line, real requests over loopback.

#include "netclock_config.h"
#include "support/loopback_client.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "timepage/time_page.h"

#include "support/gbk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Starts the built netclock-timepage binary with posix_spawn and checks it from outside, as a
// separate process. Program owns one child: its pipes for standard output and error, a TZ forced
// to a fixed zone, and optionally a launcher command and a descriptor 3. portOf reads the start-up
// line to learn the port, since most tests pass --port 0 and let the kernel choose. RunningProgram
// keeps one child running for the request tests and, at tear-down, requires a zero exit on SIGTERM
// with nothing written but that line. The root-only tests read /proc status through processStatus
// to see which ids and capability sets the child ends with; environ is read by the constructor to
// copy the parent's environment.
extern char** environ;

namespace netclock {
namespace {

// The child runs in a zone eight hours east of UTC, written as a POSIX TZ
// rule so that it needs no zone files; a page in UTC would show.
constexpr const char* kChildZone = "TZ=XST-8";
// Matches kChildZone: in a POSIX TZ rule "XST-8" means local time is UTC plus 8 hours, so
// pagesBetween adds 28800 seconds and formats with gmtime_r to rebuild the child's local clock
// without any zone file.
constexpr int kZoneOffsetSeconds = 8 * 3600;

// A started program with its standard output and error on pipes; with a
// launcher, the launcher runs it (and must exec it, keeping the process).
class Program {
public:
    // `passFd`, when given, becomes the child's descriptor 3.
    explicit Program(const std::vector<std::string>& arguments, const std::vector<std::string>& launcher = {},
                     int passFd = -1, const std::string& program = NETCLOCK_TIMEPAGE_PROGRAM)
    {
        // Both pipes are close-on-exec so the parent's copies never reach other children; the dup2
        // actions give the child plain descriptors 1 and 2, which stay open across exec.
        int out[2];
        int err[2];
        // On failure the constructor returns with m_pid still -1, so started() is false and every
        // test asserts on it first.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // A descriptor made with SOCK_CLOEXEC, as the service-manager test passes, survives exec
        // only through this dup2 onto 3.
        if (passFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, passFd, 3);

        // The order is launcher words, then the program, then its arguments; with the "/bin/sh -c"
        // launcher the program becomes $0 and the arguments $@.
        std::vector<std::string> args = launcher;
        args.push_back(program);
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The parent's environment is copied without any TZ entry (rfind at 0 is a prefix test),
        // so the child sees exactly one TZ, kChildZone.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("TZ=", 0) != 0)
                env.emplace_back(*e);
        env.emplace_back(kChildZone);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // posix_spawn takes argv[0] as a path and does not search PATH, so both the launcher's
        // first word and the program must be full paths.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        // The parent must close its write ends: a pipe only reports end of stream once every
        // writer has closed it, and finish waits for that.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }

    // Kills and reaps any child that finish did not collect, such as after a failed assertion or a
    // timeout, so no server outlives its test.
    ~Program()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Standard error up to its first line end, waiting at most 10 seconds.
    std::string firstErrorLine()
    {
        // Reads until a newline has arrived or the pipe has ended; any bytes after the newline
        // stay in m_errText, so err() later returns the whole stream.
        while (m_errText.find('\n') == std::string::npos && readSome(m_err, m_errText, 10000)) {
        }
        // With no newline, find gives npos and npos + 1 wraps to 0, so the result is an empty
        // string.
        return m_errText.substr(0, m_errText.find('\n') + 1);
    }

    // Sends `signal` (none when 0), then collects both outputs to their end
    // and the exit code; -1 when the program did not exit by itself within
    // 10 seconds or was killed by a signal.
    int finish(int signal = 0)
    {
        // With 0 nothing is sent and the program must end on its own, as it does for --version,
        // --help or a start-up error.
        if (signal != 0)
            ::kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool outOpen = true;
        bool errOpen = true;
        // Both pipes are polled in turn for 100 ms each, so a child writing to one while the other
        // is quiet cannot stall the loop; it stops when both are at their end or at the 10-second
        // deadline.
        while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
            if (outOpen)
                outOpen = readSome(m_out, m_outText, 100);
            if (errOpen)
                errOpen = readSome(m_err, m_errText, 100);
        }
        // Returns without waitpid, leaving m_pid set, so the destructor kills and reaps the child.
        if (outOpen || errOpen)
            return -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        // A child ended by the signal itself is not WIFEXITED, so finish(SIGTERM) returns 0 only
        // if the program caught SIGTERM and exited 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& out() const { return m_outText; }
    const std::string& err() const { return m_errText; }

private:
    // False once the pipe has reached its end.
    static bool readSome(int fd, std::string& into, int timeoutMs)
    {
        // A poll timeout or poll error counts as still open; only a read of 0 bytes, or a read
        // error other than EINTR, ends the pipe.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return n < 0 && errno == EINTR;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outText;
    std::string m_errText;
};

// The port named on a start-up line for `address`, or 0.
int portOf(const std::string& line, const std::string& address)
{
    const std::string prefix = "netclock-timepage: listening on " + address + " port ";
    if (line.rfind(prefix, 0) != 0 || line.back() != '\n')
        return 0;
    const std::string digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // At most five digits keeps std::stoi in range; a literal "0" also yields 0, which callers
    // reject with ASSERT_GT.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(digits);
}

// The program, started on a free loopback port, stopped with SIGTERM.
class RunningProgram : public testing::Test {
protected:
    // The child was started when m_program was constructed; SetUp waits for its start-up line, and
    // a failed ASSERT here ends the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_program.started());
        m_startLine = m_program.firstErrorLine();
        m_port = portOf(m_startLine, "127.0.0.1");
        ASSERT_GT(m_port, 0) << "start-up line: " << m_startLine;
    }

    void TearDown() override
    {
        // A clean stop, and not one more byte on standard error after the
        // start-up line: nothing is logged per request.
        EXPECT_EQ(0, m_program.finish(SIGTERM));
        // err() holds everything read from standard error, including bytes after the start-up
        // line, so any logging during the test would make this differ.
        EXPECT_EQ(m_startLine, m_program.err());
        EXPECT_EQ("", m_program.out());
    }

    int port() const { return m_port; }

private:
    // Port 0 lets the kernel choose a free port, so parallel runs cannot collide on a fixed one.
    Program m_program{{"--port", "0"}};
    std::string m_startLine;
    int m_port = 0;
};

// The pages the child may have shown for a request made between `before`
// and `after`, seconds since the epoch, in the child's zone.
std::vector<std::string> pagesBetween(std::time_t before, std::time_t after)
{
    // One candidate page per whole second from before to after inclusive, because the child read
    // its clock somewhere in that span; before 1000 and after 1001 give two pages.
    std::vector<std::string> pages;
    for (std::time_t t = before; t <= after; ++t) {
        const std::time_t shifted = t + kZoneOffsetSeconds;
        std::tm local{};
        gmtime_r(&shifted, &local);
        pages.push_back(timePage(local));
    }
    return pages;
}

TEST_F(RunningProgram, ServesTheTimePageInTheHostsLocalTimeForAnyPathAndQuery)
{
    // Origin-form, unrelated paths and an absolute-form target must all get the same page, since
    // the server ignores path and query.
    for (const char* target : {"/?1234", "/?1", "/?10000", "/", "/index.html", "/favicon.ico?v=2",
                               "http://time.example.com/?42"}) {
        SCOPED_TRACE(target);
        const std::time_t before = std::time(nullptr);
        const auto reply =
            test::fetch(port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::time_t after = std::time(nullptr);
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->status);
        EXPECT_EQ("text/html; charset=GBK", reply->header("content-type"));
        EXPECT_EQ("no-store", reply->header("cache-control"));
        // The declared length must equal the bytes actually received.
        EXPECT_EQ(std::to_string(reply->body.size()), reply->header("content-length"));
        EXPECT_NE(std::string::npos, reply->body.find(test::gbk("<h1>服务器时间</h1>")));
        const std::vector<std::string> pages = pagesBetween(before, after);
        EXPECT_NE(pages.end(), std::find(pages.begin(), pages.end(), reply->body))
            << "not the page for the child's local time now:\n" << reply->body;
    }
}

TEST_F(RunningProgram, AnswersHeadWithTheFieldsOnly)
{
    const auto reply = test::fetch(port(), "HEAD /?42 HTTP/1.1\r\nHost: h\r\n\r\n", true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->status);
    EXPECT_EQ("text/html; charset=GBK", reply->header("content-type"));
    // HEAD keeps the Content-Length the GET would have, while the body stays empty.
    EXPECT_NE("0", reply->header("content-length"));
    EXPECT_EQ("", reply->body);
}

TEST_F(RunningProgram, RefusesBadRequestsAndKeepsServing)
{
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Each case expects a different refusal; the request line with no line end must be answered
    // with 414 without waiting for a CRLF that never comes.
    const Case kCases[] = {
        {"not HTTP", "GARBAGE\r\n\r\n", 400},
        {"binary bytes", std::string("\x00\xff\xfe\r\n\r\n", 7), 400},
        {"HTTP/1.1 without Host", "GET /?1 HTTP/1.1\r\n\r\n", 400},
        {"unsupported version", "GET /?1 HTTP/3.0\r\nHost: h\r\n\r\n", 505},
        {"oversized header fields", "GET /?1 HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431},
        {"endless request line", "GET /?" + std::string(40000, '1'), 414},
        {"POST with a body", "POST /?1 HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello=world", 405},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh connection per case, which the server must close after its error reply, or
        // readUntilClosed fails.
        test::LoopbackClient client(port());
        ASSERT_TRUE(client.send(c.request));
        std::string received;
        ASSERT_TRUE(client.readUntilClosed(received)) << "the server kept the connection open";
        const auto reply = test::parseReply(received);
        ASSERT_TRUE(reply) << received;
        EXPECT_EQ(c.status, reply->status);
        // Only a 405 reply must carry Allow, listing GET and HEAD; every other refusal must have
        // none.
        EXPECT_EQ(c.status == 405 ? "GET, HEAD" : "", reply->header("allow"));
    }
    // A normal request after all the refusals proves none of them stopped the server.
    const auto reply = test::fetch(port(), "GET /?1234 HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->status);
}

TEST(TimePageProgram, ListensOnIpv6LoopbackWhenAsked)
{
    Program program({"--listen", "::1", "--port", "0"});
    ASSERT_TRUE(program.started());
    const std::string line = program.firstErrorLine();
    // The start-up line prints the listen address as given, so it is matched as "::1".
    const int port = portOf(line, "::1");
    ASSERT_GT(port, 0) << line;
    test::LoopbackClient client(port, "::1");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /?7 HTTP/1.1\r\nHost: [::1]\r\n\r\n"));
    const auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->status);
    client.close();
    EXPECT_EQ(0, program.finish(SIGINT));
}

TEST(TimePageProgram, ExitsWithAMessageWhenItCannotStart)
{
    // This first child holds a port for the whole test, so the "already in use" case is sure to
    // hit a taken port.
    Program first({"--port", "0"});
    const int taken = portOf(first.firstErrorLine(), "127.0.0.1");
    ASSERT_GT(taken, 0);

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    // Argument errors exit 2 with a --help hint; failures at start-up, after the arguments were
    // accepted, exit 1 with the system's error text and no hint.
    const Case kCases[] = {
        {{"--port", "abc"}, 2,
         "netclock-timepage: '--port' takes a number from 0 to 65535, not 'abc'\n"
         "Try 'netclock-timepage --help'.\n"},
        {{"--listen", "localhost"}, 2,
         "netclock-timepage: '--listen' takes a numeric IPv4 or IPv6 address, not 'localhost'\n"
         "Try 'netclock-timepage --help'.\n"},
        {{"--bogus"}, 2, "netclock-timepage: unknown argument '--bogus'\nTry 'netclock-timepage --help'.\n"},
        {{"--port", std::to_string(taken)}, 1,
         "netclock-timepage: cannot listen on 127.0.0.1 port " + std::to_string(taken) + ": Address already in use\n"},
        {{"--listen", "192.0.2.1", "--port", "0"}, 1,
         "netclock-timepage: cannot listen on 192.0.2.1 port 0: Cannot assign requested address\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Program program(c.arguments);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(c.exitCode, program.finish());
        EXPECT_EQ(c.err, program.err());
        EXPECT_EQ("", program.out());
    }
    EXPECT_EQ(0, first.finish(SIGTERM));
}

// Started by a socket unit, the server serves the socket it was passed
// (descriptor 3, LISTEN_PID naming it) and binds nothing itself; a
// passing meant for another process, or of several sockets, is not taken.
TEST(TimePageProgram, ServesTheSocketAServiceManagerPasses)
{
    // The test binds its own loopback listener on a kernel-chosen port and reads the port back
    // with getsockname, to compare with the port the child reports.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listener, 16));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const int port = ntohs(address.sin_port);

    struct Case {
        const char* name;
        const char* environment;  // set by the shell that execs the program, $$ being its pid
        const char* startLine;    // after "netclock-timepage: "; empty: it exits 1 with `error`
        const char* error;
    };
    const std::string passed = "listening on 127.0.0.1 port " + std::to_string(port) +
                               " (a socket from the service manager)\n";
    const Case kCases[] = {
        {"passed to it", "LISTEN_PID=$$ LISTEN_FDS=1", passed.c_str(), ""},
        {"passed to another process", "LISTEN_PID=1 LISTEN_FDS=1", "listening on 127.0.0.1 port ", ""},
        {"several sockets", "LISTEN_PID=$$ LISTEN_FDS=2", "",
         "netclock-timepage: the service manager passed 2 sockets; netclock-timepage serves one (one "
         "ListenStream=)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The assignments apply to the program that sh execs, and exec keeps the shell's pid, so
        // $$ in LISTEN_PID equals the program's own getpid.
        const std::string shell = std::string(c.environment) + " exec \"$0\" \"$@\"";
        // listener becomes the child's descriptor 3, the one a service manager would pass.
        Program program({"--port", "0"}, {"/bin/sh", "-c", shell}, listener);
        ASSERT_TRUE(program.started());
        // An empty expected start line marks a case where the program must refuse and exit 1.
        if (*c.startLine == '\0') {
            EXPECT_EQ(1, program.finish());
            EXPECT_EQ(c.error, program.err());
            continue;
        }
        const std::string line = program.firstErrorLine();
        ASSERT_EQ(0u, line.rfind(std::string("netclock-timepage: ") + c.startLine, 0)) << line;
        // Cuts the line at " (" or at its end, whichever comes first, and restores the newline so
        // portOf can read lines that carry the suffix.
        const int served = portOf(line.substr(0, std::min(line.find(" ("), line.find('\n'))) + "\n", "127.0.0.1");
        // Only the "passed to it" case serves the test's listener; with LISTEN_PID=1 the child
        // ignores descriptor 3 and binds a port of its own.
        EXPECT_EQ(c.name == std::string("passed to it"), served == port) << line;
        const auto reply = test::fetch(served, "GET /?1 HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->status);
        EXPECT_EQ(0, program.finish(SIGTERM));
    }
    ::close(listener);
}

TEST(TimePageProgram, PrintsItsVersion)
{
    Program program({"--version"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(0, program.finish());
    EXPECT_EQ("netclock-timepage " NETCLOCK_VERSION "\n", program.out());
    EXPECT_EQ("", program.err());
}

using test::processStatus;

// Whether a process's status shows `capability` in its effective set.
bool holdsCapability(const std::map<std::string, std::string>& status, int capability)
{
    return test::mayHoldCapability(status, capability, {"CapEff"});
}

// What /proc says of a process that holds no privilege: every id `id`, no
// supplementary group, every capability set empty, no_new_privs.
void expectUnprivileged(pid_t pid, unsigned id)
{
    // The Uid line of /proc status lists real, effective, saved and filesystem ids separated by
    // tabs, so all four must equal id.
    const auto status = processStatus(pid);
    const std::string ids = std::to_string(id) + "\t" + std::to_string(id) + "\t" + std::to_string(id) + "\t" +
                            std::to_string(id);
    EXPECT_EQ(ids, status.at("Uid"));
    EXPECT_EQ("", status.at("Groups"));
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ("0000000000000000", status.at(set)) << set;
    EXPECT_EQ("1", status.at("NoNewPrivs"));
}

// A port below 1024 on 127.0.0.1 that nothing holds now, or 0.
int freePrivilegedPort()
{
    // Tries ports 1023 down to 600 by binding each in this process, which needs root, and returns
    // the first that binds.
    for (int port = 1023; port >= 600; --port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

// Started as root, as the README's `--listen 0.0.0.0 --port 80` is, it
// becomes an unprivileged user once the port is bound.
TEST(TimePageProgram, StartedAsRootBecomesTheUserItIsToldAndHoldsNoCapability)
{
    // Every case starts the child as root, which only a root test process can do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting it as root needs root";
    const int lowPort = freePrivilegedPort();
    ASSERT_GT(lowPort, 0);
    // Only when the test process holds capability 8 effective does it expect the child's bounding
    // set to be empty, since dropping it is best effort in dropPrivileges.
    const bool testHoldsSetpcap = holdsCapability(processStatus(), 8);
    struct Case {
        std::vector<std::string> arguments;
        const char* user;
    };
    // The default user, a port below 1024 that only root could bind, and a user named with --user.
    const Case kCases[] = {
        {{"--port", "0"}, "nobody"},
        {{"--port", std::to_string(lowPort)}, "nobody"},
        {{"--user", "daemon", "--port", "0"}, "daemon"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const passwd* user = ::getpwnam(c.user);
        ASSERT_NE(nullptr, user) << "this system has no user " << c.user;
        const unsigned uid = user->pw_uid;
        const unsigned gid = user->pw_gid;
        Program program(c.arguments);
        ASSERT_TRUE(program.started());
        const int port = portOf(program.firstErrorLine(), "127.0.0.1");
        ASSERT_GT(port, 0) << program.err();
        const auto reply = test::fetch(port, "GET /?5 HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->status);

        expectUnprivileged(program.pid(), uid);
        const auto status = processStatus(program.pid());
        // The Gid line must show the user's primary group in all four places.
        EXPECT_EQ(std::to_string(gid) + "\t" + std::to_string(gid) + "\t" + std::to_string(gid) + "\t" +
                      std::to_string(gid),
                  status.at("Gid"));
        if (testHoldsSetpcap) {
            EXPECT_EQ("0000000000000000", status.at("CapBnd"));
        }
        EXPECT_EQ(0, program.finish(SIGTERM));
    }
}

TEST(TimePageProgram, KeepsRootOnlyWhenToldTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting it as root needs root";
    // With --keep-root, uid 0 and the test's own effective capabilities must both remain.
    Program kept({"--keep-root", "--port", "0"});
    ASSERT_GT(portOf(kept.firstErrorLine(), "127.0.0.1"), 0) << kept.err();
    const auto status = processStatus(kept.pid());
    EXPECT_EQ("0\t0\t0\t0", status.at("Uid"));
    EXPECT_EQ(processStatus().at("CapEff"), status.at("CapEff"));
    EXPECT_EQ(0, kept.finish(SIGTERM));

    // Without a user to become, it does not serve as root instead.
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // Both cases must end with exit 1 and a message, never with serving as root instead.
    const Case kCases[] = {
        {{"--user", "no-such-user-here", "--port", "0"},
         "netclock-timepage: cannot run as user 'no-such-user-here': no such user (--user NAME names another; "
         "--keep-root keeps root)\n"},
        {{"--user", "root", "--port", "0"},
         "netclock-timepage: will not keep running as root (user 'root' is root); --user names another user, "
         "--keep-root keeps root\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Program program(c.arguments);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(1, program.finish());
        EXPECT_EQ(c.err, program.err());
        EXPECT_EQ("", program.out());
    }
}

// As its systemd unit runs it: an unprivileged user granted
// CAP_NET_BIND_SERVICE (ambient) to bind a port below 1024. It binds the
// port, then holds the capability no longer.
TEST(TimePageProgram, GivesUpTheCapabilityItWasGrantedForALowPort)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "setting up the user and capability needs root";
    const int port = freePrivilegedPort();
    ASSERT_GT(port, 0);
    // setpriv runs the program as uid and gid 65534 with no supplementary groups; the granted form
    // adds net_bind_service to the inheritable and ambient sets so it survives exec into an
    // unprivileged program.
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> granted = asNobody;
    granted.insert(granted.end(), {"--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service", "--"});
    // A copy nobody may run, wherever the build tree lies.
    test::TempDir scratch("timepage-as-nobody", test::tempParentForEveryUser());
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    const std::string copy = scratch.string() + "/netclock-timepage";
    std::filesystem::copy_file(NETCLOCK_TIMEPAGE_PROGRAM, copy);

    Program program({"--port", std::to_string(port)}, granted, -1, copy);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(port, portOf(program.firstErrorLine(), "127.0.0.1")) << program.err();
    const auto reply = test::fetch(port, "GET /?6 HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->status);
    // After binding, uid 65534 must hold no capability at all, including the one it was granted.
    expectUnprivileged(program.pid(), 65534);
    EXPECT_EQ(0, program.finish(SIGTERM));

    // Without the capability the port is refused: the capability was what
    // bound it.
    std::ifstream lowest("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int unprivilegedStart = 1024;
    lowest >> unprivilegedStart;
    if (port < unprivilegedStart) {
        std::vector<std::string> plain = asNobody;
        plain.emplace_back("--");
        Program refused({"--port", std::to_string(port)}, plain, -1, copy);
        ASSERT_TRUE(refused.started());
        EXPECT_EQ(1, refused.finish());
        EXPECT_EQ("netclock-timepage: cannot listen on 127.0.0.1 port " + std::to_string(port) +
                      ": Permission denied\n",
                  refused.err());
    }
}

TEST(TimePageProgram, HelpNamesTheOptions)
{
    Program program({"--help"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(0, program.finish());
    // The usage line must begin the output, at offset 0.
    EXPECT_EQ(0u, program.out().find("Usage: netclock-timepage [--listen ADDRESS] [--port N]\n"));
    for (const char* option : {"--user NAME", "--keep-root", "--version"})
        EXPECT_NE(std::string::npos, program.out().find(option)) << option;
    EXPECT_EQ("", program.err());
}

}  // namespace
}  // namespace netclock
