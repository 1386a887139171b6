/*
 * Checks, case by case, all four time service functions on both service forms, with 42 as the
 * query number throughout. It then ties the host form to TimePageRequest::urlFor so the two URL
 * builders cannot drift apart.
 */
#include "core/time_service.h"

#include "core/time_page_request.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(TimeService, TheUrlAskedAndTheHostOfEachForm)
{
    struct Case {
        const char* service;
        bool url;
        bool https;
        const char* asked;  // with the query number 42
        const char* authority;
    };
    // A bracketed IPv6 host with a port still counts as the host form because it lacks a scheme.
    // In the URL form, a missing path gains "/", a query right after the host gains "/" before it,
    // and any path is kept byte for byte.
    const Case cases[] = {
        {"time.example.com", false, false, "http://time.example.com/?42", "time.example.com"},
        {"[::1]:8080", false, false, "http://[::1]:8080/?42", "[::1]:8080"},
        {"http://time.example.com", true, false, "http://time.example.com/", "time.example.com"},
        {"https://time.example.com:8443/now?fmt=1", true, true, "https://time.example.com:8443/now?fmt=1",
         "time.example.com:8443"},
        {"https://[::1]?x", true, true, "https://[::1]/?x", "[::1]"},
        {"http://127.0.0.1:80/a/b/", true, false, "http://127.0.0.1:80/a/b/", "127.0.0.1:80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(c.url, isServiceUrl(c.service));
        EXPECT_EQ(c.https, isHttpsService(c.service));
        EXPECT_EQ(c.asked, serviceRequestUrl(c.service, 42));
        EXPECT_EQ(c.authority, serviceAuthority(c.service));
    }
    // The host form asks what the single time page request asks.
    EXPECT_EQ(TimePageRequest::urlFor("time.example.com", 7), serviceRequestUrl("time.example.com", 7));
}

}  // namespace
}  // namespace netclock
