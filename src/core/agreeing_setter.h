#pragma once

#include "core/agreement.h"
#include "core/network_clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace netclock {

class ParallelHttpClient;
class RandomSource;
class SystemClock;
class TimeLineExtraction;

// The network time from several time services that must agree, and the
// clock moved to it: netclock-sync's pass when more than one service is
// named.
//
// Every service is asked at once (ParallelHttpClient). Each page's time
// line names a whole second S, made by the service at some moment between
// the batch going out (this clock at `sent`) and the answer's arrival
// (at `arrived`), so the offset of the service's clock from this one lies
// in [S - arrived, S + 1 s - sent]. An answer that took longer than
// kLongestAnswerNs, names no time, or comes over HTTPS with a time outside
// its certificate's validity gives no interval. findAgreement() then
// decides: too few agreeing sets nothing (the sentinel date, reason
// kServicesDoNotAgree). An agreed offset whose interval already holds
// this clock leaves the clock alone (clockInStep): it already shows the
// network time as closely as the services tell it. Otherwise the clock is
// moved by the agreed offset (SystemClock::adjust: slewed up to
// `stepAboveNs`, stepped above), unless that is more than `maxStepNs` (when
// above 0). The claim on the clock, the checks before the change and the
// range of what can be set are those of every change (core/clock_change.h);
// the system is told the clock is synchronised after a change or when it
// was found in step.
class AgreeingSetter final : public NetworkClock {
public:
    static constexpr std::int64_t kLongestAnswerNs = 5'000'000'000;

    AgreeingSetter(ParallelHttpClient& http, RandomSource& random, TimeLineExtraction& extraction, SystemClock& clock,
                   std::vector<std::string> services, int minAgree, std::int64_t stepAboveNs,
                   std::int64_t maxStepNs = 0);

    SyncOutcome read() override;
    SyncOutcome readAndSet() override;

    // What the last call found: who agreed, who did not and why.
    const Agreement& agreement() const { return m_agreement; }
    const std::vector<std::string>& services() const { return m_services; }

private:
    SyncOutcome fetch(bool set);

    ParallelHttpClient& m_http;
    RandomSource& m_random;
    TimeLineExtraction& m_extraction;
    SystemClock& m_clock;
    std::vector<std::string> m_services;
    int m_minAgree;
    std::int64_t m_stepAboveNs;
    std::int64_t m_maxStepNs;
    Agreement m_agreement;
};

}  // namespace netclock
