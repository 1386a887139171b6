/*
 * Table-driven checks of scanRequest against an 8192-byte head limit: well-formed heads and the
 * request fields read from them, where a head ends when requests are pipelined, which prefixes
 * still count as unfinished, the status given to each kind of malformed head, and the behaviour
 * exactly at, just over and far past the limit.
 */
#include "timepage/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace netclock {
namespace {

using namespace std::string_literals;

constexpr std::size_t kMax = 8192;

TEST(HttpRequest, ReadsWellFormedHeads)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* method;
        const char* path;
        int minorVersion;
        bool keepAlive;
        bool hasBody;
    };
    // The absolute-form cases show that scheme case is ignored and that a missing path reads as
    // "/", while "000" shows that a zero Content-Length gives no body.
    const Case kCases[] = {
        {"time page query", "GET /?1234 HTTP/1.1\r\nHost: time.example.com\r\n\r\n", "GET", "/", 1, true, false},
        {"home page", "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n", "GET", "/", 1, true, false},
        {"HEAD", "HEAD /?7 HTTP/1.1\r\nHost: h\r\n\r\n", "HEAD", "/", 1, true, false},
        {"other path", "GET /favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/favicon.ico", 1, true, false},
        {"HTTP/1.0 closes and needs no Host", "GET /?1 HTTP/1.0\r\n\r\n", "GET", "/", 0, false, false},
        {"Connection: close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "GET", "/", 1, false, false},
        {"close among other tokens, any case", "GET / HTTP/1.1\r\nHost: h\r\nconnection: Upgrade ,CLOSE\r\n\r\n",
         "GET", "/", 1, false, false},
        {"later 1.x served as 1.1", "GET / HTTP/1.9\r\nHost: h\r\n\r\n", "GET", "/", 1, true, false},
        {"absolute form", "GET http://time.example.com/?42 HTTP/1.1\r\nHost: time.example.com\r\n\r\n", "GET", "/",
         1, true, false},
        {"absolute form without path", "GET HTTP://h HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/", 1, true, false},
        {"bare LF line endings", "GET /?5 HTTP/1.1\nHost: h\n\n", "GET", "/", 1, true, false},
        {"empty lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/", 1, true,
         false},
        {"POST with a body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "POST", "/", 1, true,
         true},
        {"zero Content-Length", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 000\r\n\r\n", "GET", "/", 1, true,
         false},
        {"chunked body", "PUT /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", "PUT", "/x", 1, true,
         true},
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS", "*", 1, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const RequestScan scan = scanRequest(c.bytes, kMax);
        ASSERT_EQ(ScanState::Complete, scan.state);
        EXPECT_EQ(c.method, scan.request.method);
        EXPECT_EQ(c.path, scan.request.path);
        EXPECT_EQ(c.minorVersion, scan.request.minorVersion);
        EXPECT_EQ(c.keepAlive, scan.request.keepAlive);
        EXPECT_EQ(c.hasBody, scan.request.hasBody);
        // The body "hello" has no LF, so the last LF in the bytes is the end of the head in every
        // case here.
        EXPECT_EQ(c.bytes.rfind('\n') + 1, scan.headLength);  // a body is not part of the head
    }
}

TEST(HttpRequest, HeadLengthEndsAtTheEmptyLineSoPipelinedRequestsStaySeparate)
{
    const std::string first = "GET /?1 HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string second = "GET /?2 HTTP/1.1\r\nHost: h\r\n\r\n";
    // headLength stops after the first empty line, so a caller can drop that many bytes and scan
    // the second request on its own.
    const RequestScan scan = scanRequest(first + second, kMax);
    ASSERT_EQ(ScanState::Complete, scan.state);
    EXPECT_EQ(first.size(), scan.headLength);
    // target keeps the query "/?1" as sent, while path would be just "/".
    EXPECT_EQ("/?1", scan.request.target);
}

TEST(HttpRequest, WaitsForTheRestOfAnUnfinishedHead)
{
    // A lone empty line is skipped and then nothing follows, a valid request line waits for its
    // fields, and a final CR without its LF is not yet the empty line.
    for (const char* bytes : {"", "\r\n", "G", "GET / HTT", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: h\r\n",
                              "GET / HTTP/1.1\r\nHost: h\r\n\r"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(ScanState::Incomplete, scanRequest(bytes, kMax).state);
    }
}

TEST(HttpRequest, RefusesMalformedHeadsWithTheirStatus)
{
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // "GET /\r\n\r\n" has only one space, and HTTP/0.9 is well-formed but has major digit 0, hence
    // 505.
    const Case kCases[] = {
        {"not HTTP, refused as soon as the line ends", "GARBAGE\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"trailing space", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n", 400},
        {"lower-case protocol name", "GET / http/1.1\r\nHost: h\r\n\r\n", 400},
        {"version with extra characters", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
        {"HTTP/0.9 style version", "GET / HTTP/0.9\r\n\r\n", 505},
        {"method with a non-token byte", "G@T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"relative target", "GET index.html HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"asterisk for GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"absolute form without host", "GET http:///x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"control byte in the target", "GET /\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GBK bytes in the target", "GET /\xC4\xEA HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"NUL in the request line", "GET /\0 HTTP/1.1\r\n\r\n"s, 400},
        {"bare CR in the request line", "GET /\r HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"field without colon", "GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", 400},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
        {"folded field", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n  continued\r\n\r\n", 400},
        {"control byte in a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\x7f\r\n\r\n", 400},
        {"bare CR in a field", "GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400},
        {"Content-Length not a number", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1e3\r\n\r\n", 400},
        {"negative Content-Length", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
        {"two Content-Lengths that differ",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"Content-Length and Transfer-Encoding",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const RequestScan scan = scanRequest(c.bytes, kMax);
        EXPECT_EQ(ScanState::Invalid, scan.state);
        EXPECT_EQ(c.status, scan.errorStatus);
    }
}

TEST(HttpRequest, BoundsTheHeadToTheLimit)
{
    const std::string requestLine = "GET / HTTP/1.1\r\n";
    const std::string host = "Host: h\r\n";
    // A head that ends exactly at the limit is served; one byte more is not.
    const std::size_t fill = kMax - requestLine.size() - host.size() - std::string("X: \r\n\r\n").size();
    const std::string atLimit = requestLine + host + "X: " + std::string(fill, 'a') + "\r\n\r\n";
    ASSERT_EQ(kMax, atLimit.size());
    // The closing LF is byte 8192, still inside the limit, so the head is complete.
    EXPECT_EQ(ScanState::Complete, scanRequest(atLimit, kMax).state);

    const std::string overLimit = requestLine + host + "X: " + std::string(fill + 1, 'a') + "\r\n\r\n";
    // One more byte puts the closing LF at byte 8193, past the cut at 8192; no empty line is found
    // and overLimit holds, so 431.
    RequestScan scan = scanRequest(overLimit, kMax);
    EXPECT_EQ(ScanState::Invalid, scan.state);
    EXPECT_EQ(431, scan.errorStatus);

    // Header fields that never end, and a request line that never ends.
    std::string endlessFields = requestLine + host;
    // Fields keep coming past three times the limit with no empty line, which is still a head that
    // is too long, 431.
    while (endlessFields.size() < 3 * kMax)
        endlessFields += "X-Filler: 0123456789\r\n";
    scan = scanRequest(endlessFields, kMax);
    EXPECT_EQ(ScanState::Invalid, scan.state);
    EXPECT_EQ(431, scan.errorStatus);

    // "GET /" plus 8192 bytes has no LF within the first 8192 bytes while the request line is
    // still being read, so 414.
    scan = scanRequest("GET /" + std::string(kMax, 'a'), kMax);
    EXPECT_EQ(ScanState::Invalid, scan.state);
    EXPECT_EQ(414, scan.errorStatus);

    // Below the limit an unfinished head is still only unfinished.
    EXPECT_EQ(ScanState::Incomplete, scanRequest("GET /" + std::string(kMax - 6, 'a'), kMax).state);
}

}  // namespace
}  // namespace netclock
