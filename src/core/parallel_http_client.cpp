/*
 * Decides whether an answer's stated time may count, from how the answer came and its
 * certificate's validity window.
 */
#include "core/parallel_http_client.h"

namespace netclock {

bool answerWithinCertificate(const TimedResponse& answer, bool https, std::int64_t answeredUtcSeconds,
                             std::string* why)
{
    // Stays null when the answer counts, so `why` is then left untouched.
    const char* fault = nullptr;
    if (!https)
        return true;
    if (!answer.verified)
        fault = "the HTTPS peer was not verified";
    else if (answeredUtcSeconds < answer.validFrom || answeredUtcSeconds > answer.validUntil)
        fault = "the time it gives lies outside its certificate's validity";
    if (fault && why)
        *why = fault;
    return !fault;
}

}  // namespace netclock
