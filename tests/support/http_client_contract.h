#pragma once

#include "core/http_client.h"
#include "http/request_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace netclock::test {

// The limits the program's requests have: what a client made without any
// must use (written out here, not taken from RequestLimits' defaults, so
// that a change to those shows).
inline constexpr RequestLimits kProgramLimits{std::chrono::seconds(10), std::chrono::seconds(30),
                                                 4 * 1024 * 1024};

// Makes the client under test, with its defaults or with given limits.
struct HttpClientFactory {
    std::string name;  // ends the names of its tests
    std::function<std::unique_ptr<HttpClient>()> withDefaults;
    std::function<std::unique_ptr<HttpClient>(const RequestLimits&)> withLimits;
};

// Takes the proxy variables of the environment (http_proxy, no_proxy, ...)
// out of the way while it lives, and puts back what was there.
class ProxyVariablesCleared {
public:
    ProxyVariablesCleared();
    ~ProxyVariablesCleared();
    ProxyVariablesCleared(const ProxyVariablesCleared&) = delete;
    ProxyVariablesCleared& operator=(const ProxyVariablesCleared&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// What every HttpClient does, against a loopback server: the body whatever
// the status, a plain GET, no response (and why) for every fault of the
// network, the time and size limits, redirects over plain HTTP only. The
// cases are in tests/support/http_client_contract.cpp, which a test
// executable links (netclock_http_client_contract); each client runs them
// with one line in its own test file:
//
//   INSTANTIATE_TEST_SUITE_P(Curl, HttpClientContract, ::testing::Values(curlClients()));
class HttpClientContract : public ::testing::TestWithParam<HttpClientFactory> {
protected:
    std::unique_ptr<HttpClient> client() const { return GetParam().withDefaults(); }
    std::unique_ptr<HttpClient> client(const RequestLimits& limits) const { return GetParam().withLimits(limits); }

private:
    ProxyVariablesCleared m_proxies;
};

// How a test's name shows the client: its factory's name.
void PrintTo(const HttpClientFactory& factory, std::ostream* out);

}  // namespace netclock::test
