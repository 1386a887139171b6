#include "http/winhttp_http_client.h"

#include "http/winhttp_parallel_client.h"
#include "support/http_client_contract.h"
#include "support/parallel_client_contract.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using test::HttpClientContract;

test::HttpClientFactory winHttpClients()
{
    return {
        "WinHTTP",
        [] { return std::make_unique<WinHttpClient>(); },
        [](const RequestLimits& limits) { return std::make_unique<WinHttpClient>(limits); },
    };
}

// Every case of the contract, for this client. Its proxy is the system's
// (the registry's Internet settings), which a test cannot set without
// changing them for every program of the user; none is set under Wine.
INSTANTIATE_TEST_SUITE_P(WinHttp, HttpClientContract, ::testing::Values(winHttpClients()));

TEST(WinHttpParallelClient, AsksEveryServiceAtOnceAndAnswersInOrder)
{
    WinHttpParallelClient client;
    test::expectEveryServiceAskedAtOnce(client);
}

}  // namespace
}  // namespace netclock
