/*
 * Tests AgreeingSetter against a simulated network that answers each URL with a short time page.
 * Each page is built from a per-service clock offset, a making delay and an arrival delay, with an
 * optional error or certificate validity. Rig wires a fake clock, file system and random source to
 * a TimeLineExtraction that reads back from memory. It starts the network's batch at the fake
 * clock's real-time reading, so every service offset is measured against that reading. The tests
 * cover outvoted liars, too many liars, how a change is claimed, checked, bounded and told, a
 * clock already in step, answers that cannot count, and how each service is asked.
 */
#include "core/agreeing_setter.h"

#include "core/parallel_http_client.h"
#include "core/time_line_extraction.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_random_source.h"
#include "support/time_pages.h"

#include <gtest/gtest.h>

#include <map>

namespace netclock {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

// A time service as the fake network sees it: its clock `offsetMs` off
// this one's, its page made `madeAfterMs` into the batch and in after
// `arrivedAfterMs`.
struct SimulatedService {
    // Defaults: the page is made 50 ms into the batch and arrives after 100 ms, so `{2300}` sets
    // only the offset.
    SimulatedService(std::int64_t offset = 0, std::int64_t madeAfter = 50, std::int64_t arrivedAfter = 100)
        : offsetMs(offset), madeAfterMs(madeAfter), arrivedAfterMs(arrivedAfter)
    {
    }
    std::int64_t offsetMs;
    std::int64_t madeAfterMs;
    std::int64_t arrivedAfterMs;
    // A non-empty error makes the answer carry only that error, with no page.
    std::string error;
    // Set together with validFrom and validUntil (seconds), these stand for an HTTPS answer whose
    // certificate the setter checks the page's time against.
    bool verified = false;
    std::int64_t validFrom = 0;
    std::int64_t validUntil = 0;
};

// Answers each URL from the service it was made for, on a clock whose
// batch starts at `startNs` (this machine's real-time clock).
class SimulatedNetwork final : public ParallelHttpClient {
public:
    std::int64_t startNs = 0;
    // A URL is answered by the service whose key it starts with; a URL that matches no key gets a
    // default-constructed answer.
    std::map<std::string, SimulatedService> services;  // by URL prefix
    std::vector<std::string> urlsAsked;

    std::vector<TimedResponse> getAll(const std::vector<std::string>& urls) override
    {
        std::vector<TimedResponse> answers;
        for (const std::string& url : urls) {
            urlsAsked.push_back(url);
            TimedResponse answer;
            for (const auto& [prefix, service] : services) {
                // `rfind(prefix, 0) == 0` holds only when the URL starts with the prefix.
                if (url.rfind(prefix, 0) != 0)
                    continue;
                answer.arrivedAfterNs = service.arrivedAfterMs * kMs;
                answer.verified = service.verified;
                answer.validFrom = service.validFrom;
                answer.validUntil = service.validUntil;
                if (!service.error.empty()) {
                    answer.response.error = service.error;
                    break;
                }
                // The service's own clock when it made the page: offset 2300 and madeAfter 50 put
                // it 2.35 s past the batch start.
                const std::int64_t madeNs = startNs + (service.madeAfterMs + service.offsetMs) * kMs;
                CivilDateTime civil;
                // Dividing by kSecond truncates to the whole second the page names, as a real
                // service's time line does.
                civilOfSecondsSince1970(madeNs / kSecond, civil);
                answer.response = {test::shortTimePage(civil), 200, {}, {}};
            }
            // The "nothing" service lands here unmatched and is reported as "HTTP status 0; the
            // page is empty".
            answers.push_back(answer);
        }
        return answers;
    }
};

struct Rig {
    test::FakeClock clock;
    test::FakeFileSystem files;
    test::FakeRandomSource random;
    TimeLineExtraction extraction{files, TimeLineExtraction::ReadBack::FromMemory};
    SimulatedNetwork network;

    // Aligning the batch start with the fake clock makes each SimulatedService offset the true
    // offset the setter should find.
    Rig() { network.startNs = clock.reading.realtimeNs; }

    AgreeingSetter setter(std::vector<std::string> services, int minAgree)
    {
        // Slews up to 500 ms and steps above that; no max_step limit.
        return AgreeingSetter(network, random, extraction, clock, std::move(services), minAgree, 500 * kMs);
    }
};

TEST(AgreeingSetter, TwoLiarsOfFiveCannotMoveTheClockAwayFromTheTruth)
{
    Rig rig;
    // The truth: this clock is 2.3 s behind.
    rig.network.services = {
        {"http://honest-a/", {2300, 50, 100}},
        {"http://honest-b/", {2300, 280, 300}},
        {"http://honest-c/", {2300, 20, 40}},
        {"http://liar-ahead/", {2300 + 3'600'000, 50, 100}},
        {"http://liar-behind/", {2300 - 800, 50, 100}},
    };
    // majorityOf(5) is 5 / 2 + 1 = 3, so the three honest services are just enough to agree.
    AgreeingSetter setter =
        rig.setter({"honest-a", "liar-ahead", "honest-b", "liar-behind", "honest-c"}, majorityOf(5));

    const SyncOutcome outcome = setter.readAndSet();

    ASSERT_TRUE(outcome.clockSet) << outcome.reason;
    ASSERT_EQ(1u, rig.clock.adjustments.size());
    const std::int64_t moved = rig.clock.adjustments[0].first;
    EXPECT_EQ(*outcome.offsetNs, moved);
    // The truth lies within what is reported; and the clock goes nowhere
    // the honest services' pages do not allow: each said [S - arrival,
    // S + 1 s - start] with S = 1000000002 s, the earliest arrival 300 ms.
    EXPECT_LE(std::abs(moved - 2300 * kMs), outcome.uncertaintyNs);
    // The lower bound is honest-b's: its page arrived latest, at 300 ms, so its interval reaches
    // lowest and must still bound the result.
    EXPECT_LE(2 * kSecond - 300 * kMs, moved - outcome.uncertaintyNs);
    EXPECT_GE(3 * kSecond, moved + outcome.uncertaintyNs);
    // Only liar-ahead must dissent; liar-behind may overlap the honest group's edge and be counted
    // as agreeing, which the bounds above show cannot pull the result away.
    ASSERT_FALSE(setter.agreement().dissenting.empty());
    EXPECT_EQ("liar-ahead", setter.agreement().dissenting[0].service);
    EXPECT_NEAR(3600 * kSecond, setter.agreement().dissenting[0].byNs, kSecond);
}

TEST(AgreeingSetter, ThreeLiarsOfFiveSetNothing)
{
    Rig rig;
    rig.network.services = {
        {"http://a/", {2300}}, {"http://b/", {2300}}, {"http://l1/", {3'600'000}}, {"http://l2/", {-3'600'000}},
        {"http://l3/", {60'000}},
    };
    AgreeingSetter setter = rig.setter({"a", "b", "l1", "l2", "l3"}, majorityOf(5));

    const SyncOutcome outcome = setter.readAndSet();

    EXPECT_FALSE(outcome.clockSet);
    EXPECT_TRUE(isSentinelDate(outcome.networkTime));
    EXPECT_EQ(kServicesDoNotAgree, outcome.reason);
    EXPECT_TRUE(rig.clock.adjustments.empty());
    EXPECT_TRUE(rig.clock.setCalls.empty());
    // Only a and b overlap, two short of three; as the one place where the most intervals meet,
    // they still form the named group, so just the three liars dissent.
    EXPECT_EQ(3u, setter.agreement().dissenting.size());
}

TEST(AgreeingSetter, EveryChangeIsClaimedCheckedBoundedAndTold)
{
    // Three honest services 2.3 s ahead of this clock.
    const auto honest = [](Rig& rig) {
        rig.network.services = {{"http://a/", {2300}}, {"http://b/", {2300}}, {"http://c/", {2300}}};
    };
    {
        SCOPED_TRACE("claimed before the requests, released after the change; the system told");
        std::vector<std::string> events;
        Rig rig;
        // Records each claim, adjustment, report and release in `events`, giving the order of
        // calls.
        test::FakeClock clock(events);
        // Copying the reading keeps the network's batch start aligned with this clock.
        clock.reading = rig.clock.reading;
        honest(rig);
        AgreeingSetter setter(rig.network, rig.random, rig.extraction, clock, {"a", "b", "c"}, 2, 500 * kMs);
        const SyncOutcome outcome = setter.readAndSet();
        EXPECT_TRUE(outcome.clockSet) << outcome.reason;
        // The claim must come before the change and the release after it; the system is told
        // before the release.
        EXPECT_EQ((std::vector<std::string>{"claim clock", "adjust clock", "report synchronised", "release clock"}),
                  events);
        ASSERT_EQ(1u, clock.synchronisedReports.size());
        // The system is told the agreed uncertainty as the error bound.
        EXPECT_EQ(outcome.uncertaintyNs, clock.synchronisedReports[0].first);
    }
    {
        SCOPED_TRACE("another run holds the clock: nothing moved");
        Rig rig;
        honest(rig);
        // A failed claim must stop the pass before any change or report.
        rig.clock.claimSucceeds = false;
        const SyncOutcome outcome = rig.setter({"a", "b", "c"}, 2).readAndSet();
        EXPECT_FALSE(outcome.clockSet);
        EXPECT_EQ("another netclock-sync held the clock", outcome.reason);
        EXPECT_TRUE(rig.clock.adjustments.empty());
        EXPECT_TRUE(rig.clock.synchronisedReports.empty());
    }
    {
        SCOPED_TRACE("more than max_step: refused");
        Rig rig;
        honest(rig);
        const SyncOutcome outcome =
            AgreeingSetter(rig.network, rig.random, rig.extraction, rig.clock, {"a", "b", "c"}, 2, 500 * kMs, kSecond)
                .readAndSet();
        EXPECT_FALSE(outcome.clockSet);
        // The agreed offset is about 2.5 s, beyond the 1 s max_step given as the last constructor
        // argument.
        EXPECT_EQ("the clock is off by +2.5 s, more than max_step (1.0 s) allows", outcome.reason);
        EXPECT_TRUE(rig.clock.adjustments.empty());
    }
    {
        SCOPED_TRACE("the clock stepped by something else during the pass: refused");
        Rig rig;
        honest(rig);
        // Moving the real-time clock 10 s on the third reading stands for another program stepping
        // it mid-pass; the setter's checks must catch this.
        rig.clock.onRead = [&rig](int read) {
            if (read == 3)
                rig.clock.reading.realtimeNs += 10 * kSecond;
        };
        const SyncOutcome outcome = rig.setter({"a", "b", "c"}, 2).readAndSet();
        EXPECT_FALSE(outcome.clockSet);
        EXPECT_EQ("the clock was changed by something else during the pass", outcome.reason);
        EXPECT_TRUE(rig.clock.adjustments.empty());
    }
}

TEST(AgreeingSetter, AClockTheServicesAgreeWithIsLeftAlone)
{
    Rig rig;
    // A 300 ms offset is finer than the whole second a page names, so the agreed interval is
    // expected to hold this clock's own reading.
    rig.network.services = {{"http://a/", {300}}, {"http://b/", {300, 10, 20}}, {"http://c/", {300, 80, 90}}};
    AgreeingSetter setter = rig.setter({"a", "b", "c"}, 2);

    const SyncOutcome outcome = setter.readAndSet();

    EXPECT_TRUE(outcome.clockSet) << outcome.reason;
    EXPECT_TRUE(outcome.clockInStep);
    EXPECT_TRUE(rig.clock.adjustments.empty());
    // No move means no method; the JSON report writes this as "none".
    EXPECT_EQ("", outcome.method);
    // The system is told the clock is right, as after a change.
    EXPECT_EQ(1u, rig.clock.synchronisedReports.size());
    ASSERT_TRUE(outcome.offsetNs.has_value());
    EXPECT_LE(std::abs(*outcome.offsetNs), outcome.uncertaintyNs);
}

TEST(AgreeingSetter, AnswersThatCannotVouchForTheirTimeDoNotCount)
{
    Rig rig;
    const std::int64_t now = rig.clock.reading.realtimeNs / kSecond;
    SimulatedService expired{2300};
    expired.verified = true;
    // This validity window ended two years before now, so any time the page gives falls outside
    // it.
    expired.validFrom = now - 3 * 365 * 86'400;
    expired.validUntil = now - 2 * 365 * 86'400;
    SimulatedService goodTls{2300};
    goodTls.verified = true;
    goodTls.validFrom = now - 86'400;
    goodTls.validUntil = now + 86'400;
    // The answer arrives after 6000 ms, beyond kLongestAnswerNs (5 s).
    SimulatedService slow{2300, 50, 6000};
    SimulatedService down{0};
    down.error = "connection refused";
    rig.network.services = {
        {"https://expired/", expired}, {"https://good/", goodTls}, {"http://plain/", {2300}}, {"http://slow/", slow},
        {"http://down/", down},
    };
    AgreeingSetter setter =
        rig.setter({"https://expired/", "https://good/", "plain", "slow", "down", "http://nothing/"}, 2);

    const SyncOutcome outcome = setter.readAndSet();

    EXPECT_TRUE(outcome.clockSet) << outcome.reason;
    // Agreeing and dissenting services both keep the configured order.
    EXPECT_EQ((std::vector<std::string>{"https://good/", "plain"}), setter.agreement().agreeing);
    std::vector<std::string> whys;
    for (const Dissent& d : setter.agreement().dissenting)
        whys.push_back(d.service + ": " + d.why);
    EXPECT_EQ((std::vector<std::string>{
                  "https://expired/: the time it gives lies outside its certificate's validity",
                  "slow: the answer took 6.0 s, too long to tell the time",
                  "down: connection refused",
                  "http://nothing/: HTTP status 0; the page is empty",
              }),
              whys);
}

TEST(AgreeingSetter, AsksEachServiceItsOwnWayAndReadsWithoutSetting)
{
    Rig rig;
    // Random numbers are taken in order, one for each service given as a bare host.
    rig.random.numbers = {17, 4242};
    // Building the setter before the services are filled is fine, since the network is asked only
    // when read() runs.
    AgreeingSetter setter = rig.setter({"a.example", "https://b.example/time?x=1", "[::1]:8080"}, 2);
    rig.network.services["http://a.example/"] = {1000};
    rig.network.services["https://b.example/"] = {1000};
    rig.network.services["https://b.example/"].verified = true;
    // With validFrom 0 and validUntil INT64_MAX, any time the page names lies within the
    // certificate's validity.
    rig.network.services["https://b.example/"].validUntil = INT64_MAX;
    rig.network.services["http://[::1]:8080/"] = {1000};

    const SyncOutcome outcome = setter.read();

    EXPECT_EQ((std::vector<std::string>{"http://a.example/?17", "https://b.example/time?x=1", "http://[::1]:8080/?4242"}),
              rig.network.urlsAsked);
    // The reported host joins the services as configured, separated by spaces.
    EXPECT_EQ("a.example https://b.example/time?x=1 [::1]:8080", outcome.host);
    // read() finds the time but leaves the clock unset and unadjusted.
    EXPECT_FALSE(outcome.clockSet);
    EXPECT_TRUE(rig.clock.adjustments.empty());
    EXPECT_FALSE(isSentinelDate(outcome.networkTime));
    EXPECT_EQ(3, outcome.requests);
}

}  // namespace
}  // namespace netclock
