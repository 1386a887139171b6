#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netclock {

// Choosing the time from several time services so that no one of them
// chooses it alone.
//
// Every answer is turned into an interval of offsets that holds the true
// time if the service told the truth: offset = network time minus this
// machine's clock at one common reading, in nanoseconds (positive: this
// clock is behind). The interval is closed: [loNs, hiNs], loNs <= hiNs.
// Honest services' intervals all hold the true offset, so they overlap;
// a service whose interval lies apart from the largest overlapping group
// is named with how far it is off.

// What one service gave.
struct ServiceAnswer {
    std::string service;  // as configured: host or URL
    bool answered = false;
    std::int64_t loNs = 0;
    std::int64_t hiNs = 0;
    std::string failure;  // when it did not answer with a time: why
};

// A service outside the agreeing group.
struct Dissent {
    std::string service;
    // Its interval's middle minus the agreed offset, when it answered.
    bool answered = false;
    std::int64_t byNs = 0;
    // "disagrees by +3600 s", or why there was no time from it.
    std::string why;
};

struct Agreement {
    bool agreed = false;
    // The middle of the overlap of the largest agreeing group, and half its
    // width: the true offset lies within offsetNs +- uncertaintyNs when the
    // group told the truth. Also filled when too few agree, for the report.
    std::int64_t offsetNs = 0;
    std::int64_t uncertaintyNs = 0;
    int needed = 0;                  // the fewest that had to agree
    std::vector<std::string> agreeing;  // in the order given
    std::vector<Dissent> dissenting;    // in the order given, failures included
    std::string reason;                 // when not agreed
};

// The reason given when fewer than the needed services agree.
inline constexpr char kServicesDoNotAgree[] = "the time services do not agree";

// A majority of `configured` services: more than half.
int majorityOf(int configured);

// Marzullo's intersection over the answers, as NTP's selection widens it:
// agreed when at least `minAgree` answers (at least 1) share a point. The
// overlap taken is then the smallest interval holding every point that at
// least `minAgree` intervals share, and every service whose interval holds
// such a point agrees: while fewer than `minAgree` services lie, the truth
// lies in it, and a liar that overlaps the honest group's edge cannot
// narrow it away from the truth; it lies within the honest services'
// intervals' span. Not agreed otherwise, with reason kServicesDoNotAgree
// (or "no time service answered" when none did); the overlap is then
// where the most intervals share a point, and several such places (a tie)
// name no agreeing group. Pure: no clock, no I/O.
Agreement findAgreement(const std::vector<ServiceAnswer>& answers, int minAgree);

// "disagrees by +3600 s", "disagrees by -0.8 s": seconds with a sign,
// to the millisecond, trailing zeros dropped.
std::string disagreementInWords(std::int64_t byNs);

}  // namespace netclock
