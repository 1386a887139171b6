/*
 * Runs the shared HttpClient contract against CurlHttpClient and adds two cases that only the
 * libcurl client has: the http_proxy and no_proxy variables of the environment. Each proxy case
 * runs in a fixture that holds a test::ProxyVariablesCleared for the whole case.
 */
#include "http/curl_http_client.h"

#include "support/http_client_contract.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace netclock {
namespace {

using test::HttpClientContract;
using test::LocalHttpServer;
using test::RefusingPort;
using test::ScriptedResponse;

// The factory the contract is given: a name, a maker of a client with default limits, and a maker
// of one with given limits.
test::HttpClientFactory curlClients()
{
    return {
        "libcurl",
        [] { return std::make_unique<CurlHttpClient>(); },
        [](const RequestLimits& limits) { return std::make_unique<CurlHttpClient>(limits); },
    };
}

// Every case of the contract, for this client.
INSTANTIATE_TEST_SUITE_P(Curl, HttpClientContract, ::testing::Values(curlClients()));

// libcurl takes its proxy from the environment, as programs on this system
// do.
class CurlHttpClientTest : public ::testing::Test {
private:
    test::ProxyVariablesCleared m_proxies;
};

TEST_F(CurlHttpClientTest, HonoursTheHttpProxyOfTheEnvironment)
{
    LocalHttpServer proxy(ScriptedResponse::ok("through the proxy"));
    ASSERT_NE(0, proxy.port());
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    CurlHttpClient http;

    // The host lies under the reserved .invalid domain, so the expected body can only come from
    // the local server named in http_proxy.
    EXPECT_EQ("through the proxy", http.get("http://time.example.invalid/?42").body);

    ASSERT_EQ(1u, proxy.requests().size());
    // Through a proxy, the request target is the whole absolute URL, and the Host header still
    // names the service.
    EXPECT_EQ("http://time.example.invalid/?42", proxy.requests()[0].target);
    EXPECT_EQ("time.example.invalid", proxy.requests()[0].header("Host"));
}

TEST_F(CurlHttpClientTest, HonoursNoProxyOfTheEnvironment)
{
    // http_proxy points at deadProxy. The body "direct" can only arrive if no_proxy makes libcurl
    // go straight to the server at 127.0.0.1.
    RefusingPort deadProxy;
    LocalHttpServer server(ScriptedResponse::ok("direct"));
    ASSERT_NE(0, server.port());
    ::setenv("http_proxy", deadProxy.url("").c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    CurlHttpClient http;

    EXPECT_EQ("direct", http.get(server.url("/?42")).body);
}

}  // namespace
}  // namespace netclock
