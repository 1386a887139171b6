#include "core/agreement.h"

#include <algorithm>
#include <cstdint>

namespace netclock {
namespace {

// One end of an interval. At the same place a start comes before an end,
// so that intervals that only touch count as sharing that point.
struct Edge {
    std::int64_t at;
    int step;  // +1 start, -1 end
};

// The middle of [lo, hi] without overflow.
std::int64_t middleOf(std::int64_t lo, std::int64_t hi)
{
    return lo + static_cast<std::int64_t>((static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)) / 2);
}

// Half the width of [lo, hi], rounded up, at most INT64_MAX.
std::int64_t halfWidthOf(std::int64_t lo, std::int64_t hi)
{
    const std::uint64_t width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return static_cast<std::int64_t>(std::min<std::uint64_t>(width / 2 + (width & 1), INT64_MAX));
}

// a - b saturated at the int64 range.
std::int64_t differenceOf(std::int64_t a, std::int64_t b)
{
    std::int64_t d = 0;
    if (__builtin_sub_overflow(a, b, &d))
        return a > b ? INT64_MAX : INT64_MIN;
    return d;
}

}  // namespace

int majorityOf(int configured)
{
    return configured / 2 + 1;
}

std::string disagreementInWords(std::int64_t byNs)
{
    // To the millisecond, rounded half away from zero.
    const bool negative = byNs < 0;
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(byNs + 1)) + 1 : static_cast<std::uint64_t>(byNs);
    const std::uint64_t ms = (magnitude + 500'000) / 1'000'000;
    std::string text = std::to_string(ms / 1000);
    if (const std::uint64_t rest = ms % 1000; rest != 0) {
        std::string digits = std::to_string(rest + 1000).substr(1);
        while (digits.back() == '0')
            digits.pop_back();
        text += "." + digits;
    }
    return std::string("disagrees by ") + (ms == 0 ? "" : negative ? "-" : "+") + text + " s";
}

Agreement findAgreement(const std::vector<ServiceAnswer>& answers, int minAgree)
{
    Agreement result;
    result.needed = std::max(minAgree, 1);

    std::vector<Edge> edges;
    for (const ServiceAnswer& a : answers) {
        if (!a.answered)
            continue;
        edges.push_back({std::min(a.loNs, a.hiNs), +1});
        edges.push_back({std::max(a.loNs, a.hiNs), -1});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
        return x.at != y.at ? x.at < y.at : x.step > y.step;
    });

    // The most intervals that share a point, and each place where they do;
    // and each place that at least the needed number share.
    struct Place {
        std::int64_t lo;
        std::int64_t hi;
    };
    std::vector<Place> places;
    std::vector<Place> enough;
    int best = 0;
    int count = 0;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        count += edges[i].step;
        // Between this edge and the next, `count` intervals hold every point.
        const Place between{edges[i].at, edges[i + 1].at};
        if (count > best) {
            places.clear();
            best = count;
        }
        if (count == best && count > 0)
            places.push_back(between);
        if (count >= result.needed)
            enough.push_back(between);
    }

    result.agreed = best >= result.needed;
    if (best == 0) {
        result.reason = "no time service answered";
    } else {
        // Agreed: the truth lies where at least the needed number of
        // services put it, as long as fewer than that lie; every such place
        // counts, so that a liar overlapping the honest group at its edge
        // can narrow neither the result nor its uncertainty away from the
        // truth. Not agreed: where the most overlap, for the report.
        if (result.agreed)
            places = enough;
        const std::int64_t lo = places.front().lo;
        const std::int64_t hi = places.back().hi;
        result.offsetNs = middleOf(lo, hi);
        result.uncertaintyNs = halfWidthOf(lo, hi);
        if (!result.agreed)
            result.reason = kServicesDoNotAgree;
    }

    for (const ServiceAnswer& a : answers) {
        const std::int64_t lo = std::min(a.loNs, a.hiNs);
        const std::int64_t hi = std::max(a.loNs, a.hiNs);
        // Without agreement a tie names no group: none of them is the time.
        const bool grouped = best > 0 && (result.agreed || places.size() == 1);
        const bool holdsAPlace = a.answered && grouped && std::any_of(places.begin(), places.end(), [&](const Place& p) {
                                     return lo <= p.lo && p.hi <= hi;
                                 });
        if (holdsAPlace) {
            result.agreeing.push_back(a.service);
            continue;
        }
        Dissent dissent;
        dissent.service = a.service;
        dissent.answered = a.answered;
        if (a.answered) {
            dissent.byNs = differenceOf(middleOf(lo, hi), result.offsetNs);
            dissent.why = disagreementInWords(dissent.byNs);
        } else {
            dissent.why = a.failure.empty() ? "no time" : a.failure;
        }
        result.dissenting.push_back(std::move(dissent));
    }
    return result;
}

}  // namespace netclock
