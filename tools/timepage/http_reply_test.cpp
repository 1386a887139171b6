/*
 * Exercises replyTo, errorReply and httpDate at one fixed moment. Each test reads the produced
 * bytes back through test::parseReply, so it checks the status line, single header fields and the
 * body rather than raw strings. The cases cover GET against HEAD, the same page for every path,
 * 405 for other methods, which replies close the connection, the error statuses and the Date
 * format.
 */
#include "timepage/http_reply.h"

#include "support/loopback_client.h"
#include "timepage/time_page.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

// 6 November 1994, 08:49:37 UTC, a Sunday; shown on the page as 16:49:37.
std::tm utcMoment()
{
    const std::time_t t = 784111777;
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

// Only the hour differs from the UTC moment, so a page built from local time (16) is told apart
// from the Date field (08).
std::tm localMoment()
{
    std::tm local = utcMoment();
    local.tm_hour = 16;
    return local;
}

// replyTo reads only method, keepAlive and hasBody, so path and target here just label the case;
// both get the same string.
HttpRequest request(const char* method, const char* path, bool keepAlive = true, bool hasBody = false)
{
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.target = path;
    r.keepAlive = keepAlive;
    r.hasBody = hasBody;
    return r;
}

TEST(HttpReply, GetOfTheHomePageGivesTheTimePageInGbkUncached)
{
    // The default arguments give keepAlive true and hasBody false, so this reply must leave the
    // connection open.
    const HttpReply reply = replyTo(request("GET", "/"), localMoment(), utcMoment());
    EXPECT_EQ(200, reply.status);
    EXPECT_FALSE(reply.closeConnection);
    const auto parsed = test::parseReply(reply.bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ("HTTP/1.1 200 OK", parsed->statusLine);
    EXPECT_EQ("text/html; charset=GBK", parsed->header("content-type"));
    EXPECT_EQ("no-store", parsed->header("cache-control"));
    EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", parsed->header("date"));
    // A count of zero means no Connection field was written at all when the connection stays open.
    EXPECT_EQ(0u, parsed->count("connection"));
    EXPECT_EQ(timePage(localMoment()), parsed->body);
    EXPECT_EQ(std::to_string(parsed->body.size()), parsed->header("content-length"));
}

TEST(HttpReply, HeadGivesTheSameFieldsWithoutTheBody)
{
    const HttpReply get = replyTo(request("GET", "/"), localMoment(), utcMoment());
    const HttpReply head = replyTo(request("HEAD", "/"), localMoment(), utcMoment());
    EXPECT_EQ(200, head.status);
    // The +4 keeps the CRLF CRLF that ends the head, so HEAD must match GET byte for byte up to
    // and including the empty line.
    EXPECT_EQ(get.bytes.substr(0, get.bytes.find("\r\n\r\n") + 4), head.bytes);
}

// A time service has one page: netclock asks for /?N, a browser for /,
// a proxy client for the absolute URL; all of them get the same bytes.
TEST(HttpReply, EveryPathGivesTheSameTimePage)
{
    for (const char* method : {"GET", "HEAD"}) {
        const HttpReply home = replyTo(request(method, "/"), localMoment(), utcMoment());
        // Whole-reply equality holds because every call gets the same two moments, so even the
        // Date field matches.
        for (const char* path : {"/index.html", "/favicon.ico", "/time/now", "//", "/%E5%B9%B4"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            const HttpReply reply = replyTo(request(method, path), localMoment(), utcMoment());
            EXPECT_EQ(200, reply.status);
            EXPECT_EQ(home.bytes, reply.bytes);
        }
    }
}

TEST(HttpReply, AnswersOtherMethodsPathsAndClosingRequests)
{
    struct Case {
        const char* name;
        HttpRequest request;
        int status;
        bool close;
    };
    // The POST case closes only because it has a body, while DELETE without one stays open despite
    // its 405; "get" shows the method match is case-sensitive.
    const Case kCases[] = {
        {"POST", request("POST", "/", true, true), 405, true},
        {"DELETE without a body", request("DELETE", "/"), 405, false},
        {"methods are case-sensitive", request("get", "/"), 405, false},
        {"OPTIONS *", request("OPTIONS", "*"), 405, false},
        {"another path", request("GET", "/favicon.ico"), 200, false},
        {"client asks to close", request("GET", "/", false), 200, true},
        {"GET with a body that is not read", request("GET", "/", true, true), 200, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = replyTo(c.request, localMoment(), utcMoment());
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(c.close, reply.closeConnection);
        const auto parsed = test::parseReply(reply.bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(c.status, parsed->status);
        // The Connection field must read close exactly when the reply closes and be empty
        // otherwise; Allow likewise appears only on 405.
        EXPECT_EQ(c.close ? "close" : "", parsed->header("connection"));
        EXPECT_EQ(c.status == 405 ? "GET, HEAD" : "", parsed->header("allow"));
        EXPECT_EQ("no-store", parsed->header("cache-control"));
        EXPECT_EQ(std::to_string(parsed->body.size()), parsed->header("content-length"));
    }
}

TEST(HttpReply, ErrorRepliesNameTheirStatusAndClose)
{
    struct Case {
        int status;
        const char* statusLine;
    };
    const Case kCases[] = {
        {400, "HTTP/1.1 400 Bad Request"},
        {408, "HTTP/1.1 408 Request Timeout"},
        {414, "HTTP/1.1 414 URI Too Long"},
        {431, "HTTP/1.1 431 Request Header Fields Too Large"},
        {505, "HTTP/1.1 505 HTTP Version Not Supported"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.status);
        const HttpReply reply = errorReply(c.status, utcMoment());
        EXPECT_TRUE(reply.closeConnection);
        const auto parsed = test::parseReply(reply.bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(c.statusLine, parsed->statusLine);
        EXPECT_EQ("close", parsed->header("connection"));
        // substr(9) drops "HTTP/1.1 ", leaving e.g. "400 Bad Request", which with CRLF is the body
        // the error reply carries.
        EXPECT_EQ(std::string(c.statusLine).substr(9) + "\r\n", parsed->body);
    }
}

TEST(HttpReply, DateFieldHasTheFixedFormPaddedToTwoDigits)
{
    // Day 1 and hour, minute and second 0 check that each field is padded to two digits: "01" and
    // "00:00:00".
    const std::time_t newYear2030 = 1893456000;  // Tuesday 1 January 2030, 00:00:00 UTC
    std::tm utc{};
    gmtime_r(&newYear2030, &utc);
    EXPECT_EQ("Tue, 01 Jan 2030 00:00:00 GMT", httpDate(utc));
}

}  // namespace
}  // namespace netclock
