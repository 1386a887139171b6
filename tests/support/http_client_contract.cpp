// The cases every HttpClient passes; see http_client_contract.h.
#include "support/http_client_contract.h"

#include "support/local_http_server.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <set>

namespace netclock::test {
namespace {

// On Windows _putenv_s sets the variable; elsewhere setenv with overwrite 1 replaces any value
// already there.
void setVariable(const std::string& name, const std::string& value)
{
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetVariable(const std::string& name)
{
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");  // an empty value takes the variable away
#else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace

// Saves each proxy variable, or the fact that it was absent, and then unsets it. The client under
// test therefore connects straight to the loopback servers. Both lower- and upper-case spellings
// are covered.
ProxyVariablesCleared::ProxyVariablesCleared()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        unsetVariable(name);
    }
}

// An absent variable is unset again instead of being set to an empty value.
ProxyVariablesCleared::~ProxyVariablesCleared()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            setVariable(name, *value);
        else
            unsetVariable(name);
    }
}

void PrintTo(const HttpClientFactory& factory, std::ostream* out)
{
    *out << factory.name;
}

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Fault = ScriptedResponse::Fault;

// How long a test waits for the server to record a request before giving up.
constexpr auto kServerWait = 5s;
// The redirect limit of the contract: EndlessRedirectsGiveTheEmptyBody expects kMaxRedirects + 1 =
// 6 requests, the first one and five followed.
constexpr std::size_t kMaxRedirects = 5;

// Values 0 to 255 in order, zero bytes included, so a client that stops at a zero byte or changes
// bytes fails.
std::string allByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// No response: an empty body, status 0, and the error in words.
void expectNoResponse(const HttpResponse& response, const std::string& error)
{
    EXPECT_EQ("", response.body);
    EXPECT_EQ(0, response.status);
    EXPECT_EQ(error, response.error);
}

// One client is reused for every case while the server's response is swapped between requests. A
// 404 or 500 answer is still a response, so the error stays empty and the body is kept.
TEST_P(HttpClientContract, ReturnsTheBodyWhateverTheStatus)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"page", 200, "<html><p>time</p></html>"},
        {"server error page", 500, "<html><body><h1>500 Internal Server Error</h1></body></html>"},
        {"not found page", 404, "<html>no such page</html>"},
        {"empty body", 200, ""},
        {"zero bytes kept", 200, "ab\0cd\0"s},
        {"every byte value", 200, allByteValues()},
        {"GBK bytes", 200, "\xC4\xEA\xD4\xC2\xC8\xD5\r\n"},
        {"UTF-8 bytes", 200, "\xE5\xB9\xB4\xE6\x9C\x88\xE6\x97\xA5\n"},
    };
    LocalHttpServer server;
    ASSERT_NE(0, server.port());
    const auto http = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(ScriptedResponse::withStatus(c.status, c.body));
        const HttpResponse response = http->get(server.url("/?42"));
        EXPECT_EQ(c.body, response.body);
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ("", response.error);
    }
}

TEST_P(HttpClientContract, SendsAPlainGetWithHostAndAcceptOnly)
{
    LocalHttpServer server;
    ASSERT_NE(0, server.port());

    client()->get(server.url("/?42"));

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(1u, requests.size());
    const RecordedRequest& request = requests[0];
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("/?42", request.target);
    EXPECT_EQ("HTTP/1.1", request.version);
    // A set ignores the order of the headers and counts a repeated name once, so only which names
    // were sent is compared.
    std::set<std::string> names;
    for (const auto& header : request.headers)
        names.insert(header.first);
    // No credentials, cookies, user agent, compression or anything else.
    EXPECT_EQ((std::set<std::string>{"Host", "Accept"}), names);
    EXPECT_EQ(server.host(), request.header("Host"));
    EXPECT_EQ("*/*", request.header("Accept"));
    EXPECT_EQ("", request.body);
}

TEST_P(HttpClientContract, KeepsTheDateHeaderOfTheFinalAnswer)
{
    LocalHttpServer server;
    ASSERT_NE(0, server.port());
    // /?1 redirects with a Date header. The final answer uses a lower-case "date" name and a
    // different time. The expected 12:34:56 shows that the date comes from the final answer and
    // that the header name is matched whatever its case.
    server.setHandler([](const RecordedRequest& request) {
        if (request.target == "/?1") {
            ScriptedResponse moved = ScriptedResponse::redirectTo("/final");
            moved.headers.emplace_back("Date", "Sun, 04 Mar 2012 12:00:00 GMT");
            return moved;
        }
        if (request.target == "/?undated")
            return ScriptedResponse::ok("page");
        ScriptedResponse final = ScriptedResponse::ok("page");
        final.headers.emplace_back("date", "Sun, 04 Mar 2012 12:34:56 GMT");
        return final;
    });
    const auto http = client();

    EXPECT_EQ("Sun, 04 Mar 2012 12:34:56 GMT", http->get(server.url("/?1")).date);
    // The server adds no Date header of its own here, so an undated answer gives an empty date.
    EXPECT_EQ("", http->get(server.url("/?undated")).date);
}

// Each case gets a fresh server. waitForRequests shows the request did reach it, so the empty body
// comes from the broken answer and not from a failed connection.
TEST_P(HttpClientContract, NoResponseGivesTheEmptyBody)
{
    struct Case {
        const char* name;
        ScriptedResponse response;
        const char* error;
    };
    const Case cases[] = {
        {"closed without an answer", ScriptedResponse::withFault(Fault::CloseWithoutAnswer),
         "connection closed without an answer"},
        {"reset in the middle of the body", ScriptedResponse::withFault(Fault::ResetMidBody, std::string(20000, 'x')),
         "connection broken before the answer was complete"},
        {"body shorter than declared",
         [] {
             ScriptedResponse r = ScriptedResponse::ok("short");
             // Declares 100 bytes but sends the 5 of "short", so the connection ends 95 bytes
             // early.
             r.headers.emplace_back("Content-Length", "100");
             return r;
         }(),
         "connection broken before the answer was complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(c.response);
        ASSERT_NE(0, server.port());
        expectNoResponse(client()->get(server.url("/?1")), c.error);
        EXPECT_TRUE(server.waitForRequests(1, kServerWait));
    }
}

// A refused connection fails at once, with no time limit involved.
TEST_P(HttpClientContract, RefusedConnectionGivesTheEmptyBody)
{
    RefusingPort closed;
    ASSERT_NE(0, closed.port());
    expectNoResponse(client()->get(closed.url("/?1")), "connection refused");
}

TEST_P(HttpClientContract, StalledServerGivesTheEmptyBodyAfterTheTimeLimit)
{
    LocalHttpServer server(ScriptedResponse::withFault(Fault::Stall));
    ASSERT_NE(0, server.port());
    // The limits are {connect, total, body}. Here connect and total are both 1000 ms, which is why
    // the expected error says "1 s".
    const auto http = client({1000ms, 1000ms, kProgramLimits.maxBodyBytes});

    const auto start = std::chrono::steady_clock::now();
    expectNoResponse(http->get(server.url("/?1")), "no complete answer within 1 s");
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(server.waitForRequests(1, kServerWait));
    // Not a speed figure: the server never answers, so only the time limit
    // can have ended the request; without it get() would not return at all.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 20s);
}

TEST_P(HttpClientContract, UnansweredConnectGivesTheEmptyBodyAfterTheConnectLimit)
{
    UnansweringPort port;
    ASSERT_NE(0, port.port());
    // The total limit of 30 s is far past the 10 s bound below, so only the 500 ms connect limit
    // can end the wait that early.
    const auto http = client({500ms, 30s, kProgramLimits.maxBodyBytes});

    const auto start = std::chrono::steady_clock::now();
    expectNoResponse(http->get(port.url("/?1")), "no connection within 500 ms");
    const auto waited = std::chrono::steady_clock::now() - start;

    // Not a speed figure: it tells which limit ended the wait.
    EXPECT_LT(waited, 10s);
}

TEST_P(HttpClientContract, BodyOverTheLimitGivesTheEmptyBody)
{
    // 64 * 1024 = 65536, the number in the expected error text.
    constexpr std::size_t kLimit = 64 * 1024;
    struct Case {
        const char* name;
        std::size_t bytes;
        bool declareLength;
        bool accepted;
    };
    // The two edges of the limit: exactly 65536 bytes is accepted and 65537 is refused, whether
    // the length is declared or only found by counting.
    const Case cases[] = {
        {"at the limit, length declared", kLimit, true, true},
        {"at the limit, length undeclared", kLimit, false, true},
        {"one byte over, length declared", kLimit + 1, true, false},
        {"one byte over, length undeclared", kLimit + 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(ScriptedResponse::hugeBody(c.bytes, c.declareLength));
        ASSERT_NE(0, server.port());
        const auto http = client({kProgramLimits.connect, kProgramLimits.total, kLimit});
        const HttpResponse response = http->get(server.url("/?1"));
        EXPECT_EQ(c.accepted ? c.bytes : 0u, response.body.size());
        // npos also holds for an empty body, so the refused cases pass this check too.
        EXPECT_EQ(std::string::npos, response.body.find_first_not_of('x'));
        EXPECT_EQ(c.accepted ? "" : "body over 65536 bytes", response.error);
    }
}

TEST_P(HttpClientContract, HugeBodyIsAbandonedSoonAfterTheLimit)
{
    // The server offers far more than the limit; the client must hang up
    // once the limit is passed instead of taking it all in. What is still
    // in the socket buffers when it hangs up is sent as well, so the server
    // counts somewhat more than the limit, but nowhere near the whole body.
    // The default limit is the program's, 4 MiB.
    constexpr std::size_t kOffered = 256u * 1024 * 1024;
    struct Case {
        const char* name;
        std::optional<std::size_t> limit;  // none: the client's default
        bool declareLength;
    };
    const Case cases[] = {
        {"default limit, length undeclared", std::nullopt, false},
        {"small limit, length undeclared", 256 * 1024, false},
        {"default limit, length declared", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(ScriptedResponse::hugeBody(kOffered, c.declareLength));
        ASSERT_NE(0, server.port());
        // No limit in the case means the client is built with its defaults.
        const auto http = c.limit ? client({kProgramLimits.connect, kProgramLimits.total, *c.limit}) : client();
        const std::size_t limit = c.limit.value_or(kProgramLimits.maxBodyBytes);

        const HttpResponse response = http->get(server.url("/?1"));
        EXPECT_EQ(0u, response.body.size());
        // 256 * 1024 = 262144 gives the small limit's text; the default limit is reported as "4
        // MiB".
        EXPECT_EQ(c.limit ? "body over 262144 bytes" : "body over 4 MiB", response.error);

        ASSERT_TRUE(server.waitForRequests(1, kServerWait));
        const RecordedRequest request = server.requests().at(0);
        EXPECT_TRUE(request.peerClosedEarly);
        // The 64 MiB of slack allows for data already in socket buffers, yet it stays well under
        // the 256 MiB offered.
        EXPECT_LT(request.bodyBytesSent, limit + 64u * 1024 * 1024);
        if (c.declareLength) {
            // A declared length past the limit is refused before the body is read.
            EXPECT_LT(request.bodyBytesSent, limit);
        }
    }
}

// The chain is /?42, then a 301 to a relative /moved/?42 on the same server, then a 302 to an
// absolute URL on a second server. This covers both relative and absolute Location forms.
TEST_P(HttpClientContract, FollowsRedirects)
{
    LocalHttpServer elsewhere(ScriptedResponse::ok("the page"));
    LocalHttpServer server;
    ASSERT_NE(0, server.port());
    ASSERT_NE(0, elsewhere.port());
    // `elsewhere` is declared before `server`, so it is destroyed after it and outlives the
    // handler that refers to it.
    server.setHandler([&elsewhere](const RecordedRequest& request) {
        if (request.target == "/?42")
            return ScriptedResponse::redirectTo("/moved/?42", 301);
        return ScriptedResponse::redirectTo(elsewhere.url("/final"), 302);
    });

    EXPECT_EQ("the page", client()->get(server.url("/?42")).body);

    std::vector<std::string> targets;
    for (const RecordedRequest& request : server.requests())
        targets.push_back(request.target);
    EXPECT_EQ((std::vector<std::string>{"/?42", "/moved/?42"}), targets);
    ASSERT_EQ(1u, elsewhere.requests().size());
    EXPECT_EQ("/final", elsewhere.requests()[0].target);
}

TEST_P(HttpClientContract, EndlessRedirectsGiveTheEmptyBody)
{
    LocalHttpServer server(ScriptedResponse::redirectTo("/?again"));
    ASSERT_NE(0, server.port());

    expectNoResponse(client()->get(server.url("/?1")), "more than 5 redirects");
    // The first request plus five followed redirects: 6 requests, then the client gives up.
    EXPECT_EQ(kMaxRedirects + 1, server.requests().size());
}

TEST_P(HttpClientContract, OnlyPlainHttpIsFetched)
{
    // A file that a redirect must never reach, though the client's library
    // could read it.
    const TempDir dir("netclock-secret");
    const std::filesystem::path secret = dir / "secret";
    putContent(secret, "secret");
    // The file URL is tried both through a redirect and as the address given directly to get.
    const std::string fileUrl = "file://" + secret.string();

    LocalHttpServer server(ScriptedResponse::redirectTo(fileUrl));
    ASSERT_NE(0, server.port());
    const auto http = client();

    expectNoResponse(http->get(server.url("/?1")), "not a plain HTTP address");
    expectNoResponse(http->get(fileUrl), "not a plain HTTP address");
}

TEST_P(HttpClientContract, RedirectToAnotherSchemeIsNotFollowed)
{
    // A listener where an FTP transfer would go; a client library may follow
    // a redirect to FTP unless told otherwise.
    LocalHttpServer elsewhere;
    // The address points at a live listener. A client that followed the redirect to FTP would
    // connect to it and leave a trace there.
    LocalHttpServer server(ScriptedResponse::redirectTo("ftp://" + elsewhere.host() + "/time"));
    ASSERT_NE(0, server.port());
    ASSERT_NE(0, elsewhere.port());
    // Short limits keep the test quick even if a client did try the FTP address.
    const auto http = client({1000ms, 1000ms, kProgramLimits.maxBodyBytes});

    expectNoResponse(http->get(server.url("/?1")), "not a plain HTTP address");
    // No accepted connection shows the client never even tried the other scheme.
    EXPECT_EQ(0u, elsewhere.connectionsAccepted());
}

}  // namespace
}  // namespace netclock::test
