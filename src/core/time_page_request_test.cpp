/*
 * Drives TimePageRequest over a fake HTTP client and a fake random source. Each case builds fresh
 * fakes, calls fetch() and then checks what the fakes recorded (the URLs asked and the ranges the
 * number was drawn from) or what fetch() returned.
 */
#include "core/time_page_request.h"

#include "fakes/fake_http_client.h"
#include "fakes/fake_random_source.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using namespace std::string_literals;
using test::FakeHttpClient;
using test::FakeRandomSource;

TEST(TimePageRequest, UrlCarriesTheDrawnNumberInPlainDecimal)
{
    struct Case {
        int drawn;
        std::string url;
    };
    // The draws cover both ends of the 1 to 10000 range and one to five digits, and each must
    // appear unpadded with no separators.
    const Case cases[] = {
        {1, "http://time.example.com/?1"},
        {9, "http://time.example.com/?9"},
        {42, "http://time.example.com/?42"},
        {100, "http://time.example.com/?100"},
        {9999, "http://time.example.com/?9999"},
        {10000, "http://time.example.com/?10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn);
        FakeHttpClient http;
        FakeRandomSource random;
        // The fake hands out these numbers in order, one per draw.
        random.numbers = {c.drawn};
        TimePageRequest request(http, random, "time.example.com");

        request.fetch();

        EXPECT_EQ(std::vector<std::string>{c.url}, http.requestedUrls);
        // Each fetch asks for exactly one number from the full range kLowestQuery..kHighestQuery.
        EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 10000}}), random.rangesAsked);
    }
}

TEST(TimePageRequest, EveryRequestDrawsItsOwnNumber)
{
    FakeHttpClient http;
    FakeRandomSource random;
    // The repeated 7 shows that a number drawn twice is asked again as drawn; nothing is skipped
    // or remembered between requests.
    random.numbers = {7, 9731, 7};
    TimePageRequest request(http, random, "127.0.0.1:8080");

    request.fetch();
    request.fetch();
    request.fetch();

    EXPECT_EQ((std::vector<std::string>{"http://127.0.0.1:8080/?7", "http://127.0.0.1:8080/?9731",
                                        "http://127.0.0.1:8080/?7"}),
              http.requestedUrls);
    // Three fetches must cost three draws.
    EXPECT_EQ(3u, random.rangesAsked.size());
}

TEST(TimePageRequest, BodyTextIsTheBodyUpToItsFirstZeroByte)
{
    // The GBK page holds bytes above 0x7F, so it shows that the text is passed through without
    // decoding or re-encoding.
    const std::string gbkPage = test::gbk("<p>2012年3月4日<br />12:34:56<br />\r\n");
    const std::string utf8Page = "<p>2012\xE5\xB9\xB4" "3\xE6\x9C\x88" "4\xE6\x97\xA5<br />";
    struct Case {
        const char* name;
        std::string body;
        std::string text;
    };
    // The zero-byte cases use the s suffix so the embedded zero stays inside the std::string; a
    // plain literal would already end at it.
    const Case cases[] = {
        {"no response", "", ""},
        {"error page", "<html><body>500 Internal Server Error</body></html>",
         "<html><body>500 Internal Server Error</body></html>"},
        {"GBK page unchanged", gbkPage, gbkPage},
        {"UTF-8 page unchanged", utf8Page, utf8Page},
        {"zero byte inside", "ab\0cd"s, "ab"},
        {"zero byte first", "\0abc"s, ""},
        {"zero byte last", "abc\0"s, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient http;
        http.body = c.body;
        // The drawn number plays no part here, so the random source is left as constructed.
        FakeRandomSource random;
        TimePageRequest request(http, random, "time.example.com");

        EXPECT_EQ(c.text, request.fetch().body);
    }
}

TEST(TimePageRequest, PassesOnTheStatusAndTheReasonForNoResponse)
{
    FakeHttpClient http;
    FakeRandomSource random;
    TimePageRequest request(http, random, "time.example.com");
    http.body = "<html>no such page</html>";
    http.status = 404;
    const HttpResponse notFound = request.fetch();
    EXPECT_EQ(404, notFound.status);
    EXPECT_EQ("", notFound.error);
    // The same request object is reused. The empty body expected next holds even though http.body
    // still has the 404 page, so a response with an error carries no body.
    http.error = "connection refused";
    const HttpResponse refused = request.fetch();
    EXPECT_EQ("", refused.body);
    EXPECT_EQ("connection refused", refused.error);
}

}  // namespace
}  // namespace netclock
