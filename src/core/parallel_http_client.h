#pragma once

#include "core/http_client.h"

#include <cstdint>
#include <string>
#include <vector>

namespace netclock {

// What one GET of a batch gave, and when.
struct TimedResponse {
    HttpResponse response;
    // From the start of the batch to this answer's arrival, nanoseconds on
    // the batch's elapsed clock (one that counts a suspend). Every request
    // of a batch goes out at its start, so the answer was made at some
    // moment within [0, arrivedAfterNs] of it.
    std::int64_t arrivedAfterNs = 0;
    // For an https:// answer: it came from a peer whose certificate chain
    // and host name were verified, dates aside. The answer's time counts
    // only when it lies within [validFrom, validUntil]: seconds since
    // 1970-01-01 00:00 UTC, the overlap of every certificate's validity in
    // the verified chain.
    bool verified = false;
    std::int64_t validFrom = 0;
    std::int64_t validUntil = 0;
};

// Several GETs at once, for asking every time service in one go.
class ParallelHttpClient {
public:
    virtual ~ParallelHttpClient() = default;

    // One answer per URL, in the order of `urls`; each request with the
    // limits of a single one. http:// URLs and their redirects stay plain
    // HTTP, https:// ones stay HTTPS and are verified (or refused, with the
    // reason in `response.error`).
    virtual std::vector<TimedResponse> getAll(const std::vector<std::string>& urls) = 0;
};

// True when the time an https:// answer gives, `answeredUtcSeconds`, lies
// within its certificate's validity (both ends included). Otherwise false,
// and `why` says so: a peer whose certificate was not valid at the time it
// gives cannot vouch for that time. Always true for an answer that did not
// come over HTTPS.
bool answerWithinCertificate(const TimedResponse& answer, bool https, std::int64_t answeredUtcSeconds,
                             std::string* why);

}  // namespace netclock
