#pragma once

#include "core/text.h"
#include "core/http_client.h"

#include <string>

namespace netclock {

class RandomSource;

// Fetches the time page: GET http://<host>/?<N>, N drawn anew from 1 to 10000
// for every request. Checks nothing and never fails.
class TimePageRequest {
public:
    static constexpr int kLowestQuery = 1;
    static constexpr int kHighestQuery = 10000;

    TimePageRequest(HttpClient& http, RandomSource& random, std::string host);

    // The response, its body cut to the body text: the bytes up to the
    // first zero byte, unchanged; empty when there was no response.
    HttpResponse fetch();

    // HOST or HOST:PORT, as given.
    const std::string& host() const { return m_host; }

    // "http://" + host + "/?" + query in plain decimal.
    static std::string urlFor(const std::string& host, int query);

private:
    HttpClient& m_http;
    RandomSource& m_random;
    std::string m_host;
};

// Why a response to the time page gave no network time, in a few words: no
// response at all (its error), or what the page lacks (`pageLacks`, from the
// extraction), after the status when that was no success.
std::string whyNoNetworkTime(const HttpResponse& response, const std::string& pageLacks);

}  // namespace netclock
