/*
 * Checks findAgreement, majorityOf and disagreementInWords against fixed answers given in
 * milliseconds. Each table case compares the agreed flag, the reason, the offset, the uncertainty,
 * the agreeing names and the dissent texts all at once. Separate tests cover the case where no
 * service answered at all, intervals at the ends of the 64-bit range, and the majority and wording
 * helpers.
 */
#include "core/agreement.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace netclock {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

// Builds an answered service whose interval runs from loMs to hiMs, scaled to nanoseconds.
// Arguments given high-to-low are kept as given.
ServiceAnswer answer(const char* service, std::int64_t loMs, std::int64_t hiMs)
{
    ServiceAnswer a;
    a.service = service;
    a.answered = true;
    a.loNs = loMs * kMs;
    a.hiNs = hiMs * kMs;
    return a;
}

// Sets only the name and the failure text, so `answered` keeps the ServiceAnswer default;
// findAgreement then lists the service among the dissenting with the failure as its why.
ServiceAnswer noAnswer(const char* service, const char* failure)
{
    ServiceAnswer a;
    a.service = service;
    a.failure = failure;
    return a;
}

// Flattens the dissent list to "service: why" strings, in the list's order, so a whole case
// compares with one EXPECT_EQ.
std::vector<std::string> whysOf(const Agreement& agreement)
{
    std::vector<std::string> whys;
    for (const Dissent& d : agreement.dissenting)
        whys.push_back(d.service + ": " + d.why);
    return whys;
}

TEST(Agreement, TheLargestOverlappingGroupChoosesTheTime)
{
    struct Case {
        const char* name;
        std::vector<ServiceAnswer> answers;
        int minAgree;
        bool agreed;
        std::int64_t offsetMs;
        std::int64_t uncertaintyMs;
        std::vector<std::string> agreeing;
        std::vector<std::string> dissenting;
    };
    // Worked example, first case: a [180,220], b [190,230] and c [170,210] share [190,210], so the
    // offset is 200 ± 10. liar-ahead's midpoint 3'600'200 minus 200 gives +3600 s, and
    // liar-behind's midpoint -600 minus 200 gives -0.8 s.
    const Case cases[] = {
        {"five services, two lying by +3600 s and -0.8 s",
         {answer("a", 180, 220), answer("liar-ahead", 3'600'180, 3'600'220), answer("b", 190, 230),
          answer("liar-behind", -620, -580), answer("c", 170, 210)},
         3, true, 200, 10, {"a", "b", "c"},
         {"liar-ahead: disagrees by +3600 s", "liar-behind: disagrees by -0.8 s"}},
        {"whole-second answers: a liar far off is named, the honest overlap is kept",
         {answer("a", -300, 700), answer("b", 0, 1000), answer("c", -600, 400), answer("liar", -2600, -1600),
          answer("liar2", 59'000, 60'000)},
         3, true, 200, 200, {"a", "b", "c"},
         {"liar: disagrees by -2.3 s", "liar2: disagrees by +59.3 s"}},
        {"a liar inside the honest spread can only widen the result, never move it outside",
         {answer("a", -300, 700), answer("b", 0, 1000), answer("c", -600, 400), answer("liar", -1100, -100)},
         3, true, 50, 350, {"a", "b", "c", "liar"}, {}},
        {"a liar overlapping the honest group's edge cannot narrow the result away from the truth",
         {answer("a", 1900, 3000), answer("b", 1700, 3000), answer("c", 1960, 3000), answer("liar", 900, 2000)},
         3, true, 2450, 550, {"a", "b", "c", "liar"}, {}},
        {"three liars of five, each its own way: nothing agreed",
         {answer("a", 0, 1000), answer("b", 100, 1100), answer("liar1", 3'600'000, 3'601'000),
          answer("liar2", -3'600'000, -3'599'000), answer("liar3", 60'000, 61'000)},
         3, false, 100 + 450, 450, {"a", "b"},
         {"liar1: disagrees by +3599.95 s", "liar2: disagrees by -3600.05 s", "liar3: disagrees by +59.95 s"}},
        {"three liars of five that agree with each other win: a majority chooses the time",
         {answer("a", 0, 1000), answer("b", 100, 1100), answer("liar1", 3'600'000, 3'601'000),
          answer("liar2", 3'600'200, 3'601'200), answer("liar3", 3'600'100, 3'601'100)},
         3, true, 3'600'600, 400, {"liar1", "liar2", "liar3"},
         {"a: disagrees by -3600.1 s", "b: disagrees by -3600 s"}},
        {"one service: its own interval", {answer("only", 100, 1100)}, 1, true, 600, 500, {"only"}, {}},
        {"intervals that only touch agree at the point they share",
         {answer("a", 0, 1000), answer("b", 1000, 2000)}, 2, true, 1000, 0, {"a", "b"}, {}},
        {"intervals one nanosecond apart do not",
         {answer("a", 0, 1000), [] {
              // Made as a lambda so that b starts one nanosecond after a ends, a step that cannot
              // be written in whole milliseconds.
              ServiceAnswer b = answer("b", 1000, 2000);
              b.loNs += 1;
              return b;
          }()},
         2, false, 1000, 1000, {}, {"a: disagrees by -0.5 s", "b: disagrees by +0.5 s"}},
        {"a tie between two places: the smallest interval holding both, every member agrees",
         {answer("a", 0, 2000), answer("b", 1000, 3000), answer("c", 2500, 4000)},
         2, true, 2000, 1000, {"a", "b", "c"}, {}},
        {"a service that did not answer is named with its reason",
         {answer("a", 0, 1000), noAnswer("down", "connection refused"), answer("b", 500, 1500)},
         2, true, 750, 250, {"a", "b"}, {"down: connection refused"}},
        {"too few answered",
         {noAnswer("a", "no answer within 30 s"), answer("b", 0, 1000), noAnswer("c", "connection refused")},
         2, false, 500, 500, {"b"}, {"a: no answer within 30 s", "c: connection refused"}},
        {"an interval given backwards counts as the same interval",
         {answer("a", 1000, 0), answer("b", 500, 1500)}, 2, true, 750, 250, {"a", "b"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tie example: a [0,2000] with b [1000,3000] and b with c [2500,4000] are two pairs, so
        // the result is [1000,3000], giving offset 2000 ± 1000.
        const Agreement agreement = findAgreement(c.answers, c.minAgree);
        EXPECT_EQ(c.agreed, agreement.agreed);
        // A successful agreement carries an empty reason. A failed one with answers carries
        // kServicesDoNotAgree. The case where nobody answered has its own text, tested below.
        EXPECT_EQ(c.agreed ? "" : kServicesDoNotAgree, agreement.reason);
        // Even without agreement, the offset and uncertainty are checked. In the three-liars case,
        // a [0,1000] and b [100,1100] share [100,1000], which gives 550 ± 450.
        EXPECT_EQ(c.offsetMs * kMs, agreement.offsetNs);
        EXPECT_EQ(c.uncertaintyMs * kMs, agreement.uncertaintyNs);
        EXPECT_EQ(c.agreeing, agreement.agreeing);
        EXPECT_EQ(c.dissenting, whysOf(agreement));
    }
}

TEST(Agreement, NoAnswerAtAllIsNoAgreement)
{
    for (const std::vector<ServiceAnswer>& answers :
         {std::vector<ServiceAnswer>{}, std::vector<ServiceAnswer>{noAnswer("a", "refused"), noAnswer("b", "reset")}}) {
        // Covers both an empty list and a list in which every service failed; each failed service
        // still appears as a dissent.
        const Agreement agreement = findAgreement(answers, 1);
        EXPECT_FALSE(agreement.agreed);
        EXPECT_EQ("no time service answered", agreement.reason);
        EXPECT_TRUE(agreement.agreeing.empty());
        EXPECT_EQ(answers.size(), agreement.dissenting.size());
    }
}

TEST(Agreement, IntervalsAtTheEndsOfTheRangeDoNotOverflow)
{
    ServiceAnswer high;
    high.service = "high";
    high.answered = true;
    high.loNs = INT64_MAX - 10;
    high.hiNs = INT64_MAX;
    ServiceAnswer low = high;
    low.service = "low";
    low.loNs = INT64_MIN;
    low.hiNs = INT64_MIN + 10;
    ServiceAnswer whole = high;
    whole.service = "whole";
    whole.loNs = INT64_MIN;
    whole.hiNs = INT64_MAX;

    // low and whole meet at the low end and whole and high at the top, each pair reaching 2.
    // Holding both places takes [INT64_MIN, INT64_MAX], which must not overflow.
    const Agreement agreement = findAgreement({low, whole, high}, 2);
    // Two places of two intervals each: the whole range holds both.
    EXPECT_TRUE(agreement.agreed);
    EXPECT_EQ(3u, agreement.agreeing.size());

    const Agreement apart = findAgreement({low, high}, 2);
    EXPECT_FALSE(apart.agreed);
    EXPECT_EQ(2u, apart.dissenting.size());

    // How far the far end is off does not fit: it says the most it can.
    ServiceAnswer low2 = low;
    low2.service = "low2";
    // high's distance from [INT64_MIN, INT64_MIN+10] is about 2^64 ns, so byNs stops at INT64_MAX.
    const Agreement lowWins = findAgreement({low, low2, high}, 2);
    EXPECT_TRUE(lowWins.agreed);
    ASSERT_EQ(1u, lowWins.dissenting.size());
    EXPECT_EQ(INT64_MAX, lowWins.dissenting[0].byNs);
}

TEST(Agreement, MajorityAndWords)
{
    // Matches n/2 + 1 in integer division: 5 gives 3 and 6 gives 4.
    const int majorities[][2] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 4}};
    for (const auto& m : majorities)
        EXPECT_EQ(m[1], majorityOf(m[0])) << m[0];

    const struct {
        std::int64_t ns;
        const char* words;
    } words[] = {
        {3600 * kSecond, "disagrees by +3600 s"},
        {-800 * kMs, "disagrees by -0.8 s"},
        {1'234'500'000, "disagrees by +1.235 s"},
        {-1'234'400'000, "disagrees by -1.234 s"},
        {400'000, "disagrees by 0 s"},
        {INT64_MIN, "disagrees by -9223372036.855 s"},
    };
    for (const auto& w : words)
        EXPECT_EQ(w.words, disagreementInWords(w.ns));
}

}  // namespace
}  // namespace netclock
