// The time page request on the real platform: libcurl against a loopback
// server, query numbers from the real random source.
#include "core/time_page_request.h"
#include "http/curl_http_client.h"
#include "platform/std_random_source.h"
#include "support/gbk.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <set>

namespace netclock {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::LocalHttpServer;
using test::RecordedRequest;
using test::ScriptedResponse;

// 300 fetches go through real libcurl with real random numbers, and the server records each
// request target.
TEST(TimePageOverHttp, QueryNumbersAreDrawnAnewFromOneToTenThousand)
{
    LocalHttpServer server(ScriptedResponse::ok("page"));
    ASSERT_NE(0, server.port());
    CurlHttpClient http;
    StdRandomSource random;
    TimePageRequest request(http, random, server.host());

    constexpr int kRequests = 300;
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ("page", request.fetch().body);

    std::set<int> numbers;
    for (const RecordedRequest& recorded : server.requests()) {
        SCOPED_TRACE(recorded.target);
        // "/?" and one to five digits, without sign or leading zero.
        ASSERT_EQ(0u, recorded.target.rfind("/?", 0));
        const std::string digits = recorded.target.substr(2);
        ASSERT_GE(digits.size(), 1u);
        ASSERT_LE(digits.size(), 5u);
        ASSERT_EQ(std::string::npos, digits.find_first_not_of("0123456789"));
        // The target "/?0042" would fail here even though 42 is in range.
        ASSERT_NE('0', digits[0]);
        const int number = std::stoi(digits);
        EXPECT_GE(number, 1);
        EXPECT_LE(number, 10000);
        numbers.insert(number);
        // The Host header must equal the host the request was built with, port included.
        EXPECT_EQ(server.host(), recorded.header("Host"));
    }
    // 300 draws from 10000 repeat a number about 4 times on average; a
    // number drawn once and reused would leave one.
    EXPECT_GT(numbers.size(), 250u);
}

TEST(TimePageOverHttp, BodyTextIsTheBodyUpToItsFirstZeroByte)
{
    const std::string gbkPage = test::gbk("<html>\r\n<p>2012年3月4日<br />12:34:56<br />\r\n</html>\r\n");
    const std::string utf8Page = "<p>2012\xE5\xB9\xB4" "3\xE6\x9C\x88" "4\xE6\x97\xA5<br />12:34:56<br />";
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string text;
    };
    // The s suffix keeps "\0tail" as a five-byte string; as a plain literal, it would end at its
    // first byte. The expected text is then just the 10 bytes before the zero byte. A 500 status
    // still yields its body. Both faults yield "", so a partly received body is not kept.
    const Case cases[] = {
        {"time page", ScriptedResponse::ok(gbkPage), gbkPage},
        {"error status with a page", ScriptedResponse::withStatus(500, "<html>server error</html>"),
         "<html>server error</html>"},
        {"empty body", ScriptedResponse::ok(""), ""},
        {"zero byte in the body", ScriptedResponse::ok(gbkPage.substr(0, 10) + "\0tail"s), gbkPage.substr(0, 10)},
        {"UTF-8 page unchanged", ScriptedResponse::withStatus(200, utf8Page, "text/html; charset=utf-8"), utf8Page},
        {"connection reset", ScriptedResponse::withFault(ScriptedResponse::Fault::ResetMidBody, gbkPage), ""},
        {"closed without an answer", ScriptedResponse::withFault(ScriptedResponse::Fault::CloseWithoutAnswer), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(c.response);
        ASSERT_NE(0, server.port());
        CurlHttpClient http;
        StdRandomSource random;
        TimePageRequest request(http, random, server.host());

        EXPECT_EQ(c.text, request.fetch().body);
    }
}

TEST(TimePageOverHttp, UnreachableServiceGivesTheEmptyBodyText)
{
    test::RefusingPort closed;
    ASSERT_NE(0, closed.port());
    CurlHttpClient http;
    StdRandomSource random;
    TimePageRequest request(http, random, "127.0.0.1:" + std::to_string(closed.port()));

    // A port that accepts no connection gives the same empty body as a fault during the transfer.
    EXPECT_EQ("", request.fetch().body);
}

}  // namespace
}  // namespace netclock
