#pragma once

#include "core/parallel_http_client.h"

namespace netclock::test {

// What every ParallelHttpClient does with a batch: asks every URL at once
// (each of three loopback servers answers only once all three have been
// asked, or "alone" after five seconds), answers in the order asked, each
// timed, a refused connection among them said so, plain HTTP never counted
// as verified, and an HTTPS peer that never answered no verified one.
void expectEveryServiceAskedAtOnce(ParallelHttpClient& client);

}  // namespace netclock::test
