/*
 * Drives PreciseSetter against OffsetService, a fake time service whose clock runs a set amount
 * ahead of the fake clock, and checks each outcome against what the fake clock recorded. Each
 * answered request moves the fake clock's boot-time side 1 ms out and 1 ms back, more on a late
 * first request, and the service reads its own time in between. The tests cover step against slew,
 * late answers, read() alone, the Date header fallback, refusals, the fresh-success rule and the
 * claim with max_step.
 */
#include "core/precise_setter.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_random_source.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/http_client.h"
#include "support/time_pages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

namespace netclock {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

// A time service whose clock runs `ahead` of the fake clock's real-time
// side (UTC here), 1 ms away each way. It sends its time in the page, or
// only in the Date header. The first request may take longer on its way
// there or back, as when whoever started netclock-sync stops it meanwhile.
class OffsetService final : public HttpClient {
public:
    explicit OffsetService(test::FakeClock& clock) : m_clock(clock) {}

    HttpResponse get(const std::string&) override
    {
        // Counted before the refusal check, so a refused request counts too; tests compare this
        // with outcome.requests.
        ++requests;
        // A refusal returns before any waiting, leaving the fake clock where it was.
        if (refuse)
            return {{}, 0, "connection refused", {}, {}};
        // Tests reset `requests` to 0 before a call, so only that call's first request is late.
        const bool first = requests == 1;
        // The outward trip: 1 ms on the boot-time side, plus firstLateThere on a first request.
        m_clock.waitUntil(m_clock.reading.boottimeNs + kMs + (first ? firstLateThere : 0));
        const std::int64_t serviceNs = m_clock.reading.realtimeNs + ahead;
        // Truncated to whole seconds as a page names them: a service time of 709.423 s shows as
        // second 709.
        const std::int64_t seconds = serviceNs / kSecond;
        // The return trip, plus firstLateBack on a first request; the time is already fixed, so
        // the answer only arrives later.
        m_clock.waitUntil(m_clock.reading.boottimeNs + kMs + (first ? firstLateBack : 0));
        CivilDateTime c;
        // The page shows local time, converted by the fake clock's own zone.
        toCivil(m_clock.localOf(seconds), c);
        HttpResponse response;
        response.status = status;
        response.age = age;
        // A body with no time line, so the setter must fall back to the Date header.
        response.body = pageless ? std::string("<html>busy</html>") : test::shortTimePage(c);
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char date[64];
        std::snprintf(date, sizeof date, "Sun, %02d %s %04d %02d:%02d:%02d GMT", c.day, kMonths[c.month - 1],
                      dateYear ? dateYear : c.year,
                      c.hour, c.minute, c.second);
        response.date = date;
        return response;
    }

    // Nanoseconds the service's clock runs ahead of the fake clock's real-time side; a negative
    // value runs behind.
    std::int64_t ahead = 0;
    std::int64_t firstLateThere = 0;
    std::int64_t firstLateBack = 0;
    bool pageless = false;
    // Status and Age go into every answer and decide whether its Date header may count.
    int status = 200;
    std::string age;
    int dateYear = 0;  // another year in the Date header than the service's
    bool refuse = false;
    int requests = 0;

private:
    test::FakeClock& m_clock;
};

class PreciseSetterTest : public ::testing::Test {
protected:
    // Starts the fake clock mid-second, 123 ms past a whole second.
    PreciseSetterTest() { clock.reading = {1'797'170'709 * kSecond + 123 * kMs, 5 * kSecond}; }

    test::FakeClock clock;
    OffsetService service{clock};
    test::FakeRandomSource random;
    test::FakeFileSystem files;
    TimePageRequest request{service, random, "time.test"};
    TimeLineExtraction extraction{files};
    // Step threshold 500 ms, as the cases below trace it; the default max step of 0 refuses no
    // offset.
    PreciseSetter setter{request, extraction, clock, 500 * kMs};
};

TEST_F(PreciseSetterTest, MeasuresTheOffsetAndStepsOrSlewsByIt)
{
    struct Case {
        const char* name;
        std::int64_t ahead;
        const char* method;
    };
    // Against the 500 ms threshold: 0.3 s and -0.4 s slew, while 0.7 s and 1 h 0.25 s step.
    const Case cases[] = {
        {"service 0.3 s ahead: slewed", 300 * kMs, "slew"},
        {"service 0.7 s ahead: stepped", 700 * kMs, "step"},
        {"service 0.4 s behind: slewed, never a jump back", -400 * kMs, "slew"},
        {"service 1 h 0.25 s ahead: stepped", 3600 * kSecond + 250 * kMs, "step"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.ahead = c.ahead;
        // Reset per case, so request counts and adjustments belong to this call alone.
        service.requests = 0;
        clock.adjustments.clear();

        const SyncOutcome outcome = setter.readAndSet();
        ASSERT_TRUE(outcome.offsetNs.has_value()) << outcome.reason;
        EXPECT_LE(std::llabs(*outcome.offsetNs - c.ahead), 20 * kMs);
        EXPECT_LE(std::llabs(*outcome.offsetNs - c.ahead), outcome.uncertaintyNs + kMs);
        EXPECT_TRUE(outcome.clockSet);
        EXPECT_EQ(c.method, outcome.method);
        EXPECT_EQ("time line", outcome.source);
        EXPECT_EQ(service.requests, outcome.requests);
        EXPECT_LE(outcome.requests, 8);
        ASSERT_EQ(1u, clock.adjustments.size());
        // The one adjustment carries exactly the measured offset.
        EXPECT_EQ(*outcome.offsetNs, clock.adjustments.front().first);
    }
}

// However late an answer comes, the bracket still holds the service's time:
// later answers narrow it again, and when none can (the search's time is
// up), the clock is left alone rather than moved by an offset that may be
// seconds off.
TEST_F(PreciseSetterTest, ALateFirstAnswerNeverMovesTheClockByMoreThanItKnows)
{
    struct Case {
        const char* name;
        std::int64_t lateThere;
        std::int64_t lateBack;
        bool set;
    };
    // 0.8 s late is narrowed by later answers; 7 s late leaves more than kMostUncertainNs (1 s)
    // that nothing narrows before the search's time is up, so the clock stays put.
    const Case cases[] = {
        {"0.8 s late back: narrowed again, set", 0, 800 * kMs, true},
        {"0.8 s late there: narrowed again, set", 800 * kMs, 0, true},
        {"7 s late back: left alone", 0, 7 * kSecond, false},
        {"7 s late there: left alone", 7 * kSecond, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.ahead = 300 * kMs;
        service.requests = 0;
        service.firstLateThere = c.lateThere;
        service.firstLateBack = c.lateBack;
        clock.adjustments.clear();

        const SyncOutcome outcome = setter.readAndSet();
        ASSERT_TRUE(outcome.offsetNs.has_value()) << outcome.reason;
        // Even when setting is refused, the reported offset and uncertainty still bracket the
        // service's real lead.
        EXPECT_LE(std::llabs(*outcome.offsetNs - service.ahead), outcome.uncertaintyNs + kMs)
            << "the truth lies within what it reports";
        EXPECT_EQ(c.set, outcome.clockSet);
        if (c.set) {
            EXPECT_LE(std::llabs(*outcome.offsetNs - service.ahead), 20 * kMs);
            EXPECT_EQ(1u, clock.adjustments.size());
        } else {
            // Refused for uncertainty alone: no adjustment was asked for, and the reason says why.
            EXPECT_GT(outcome.uncertaintyNs, PreciseSetter::kMostUncertainNs);
            EXPECT_TRUE(clock.adjustments.empty()) << "the clock was asked to move";
            EXPECT_NE(std::string::npos, outcome.reason.find("too much to set the clock by")) << outcome.reason;
        }
    }
}

TEST_F(PreciseSetterTest, ReadMeasuresOnly)
{
    service.ahead = -250 * kMs;
    // read() measures the same way but never touches the clock, so method stays empty.
    const SyncOutcome outcome = setter.read();
    ASSERT_TRUE(outcome.offsetNs.has_value());
    EXPECT_LE(std::llabs(*outcome.offsetNs - service.ahead), 20 * kMs);
    EXPECT_FALSE(outcome.clockSet);
    EXPECT_TRUE(outcome.method.empty());
    EXPECT_TRUE(clock.adjustments.empty());
}

TEST_F(PreciseSetterTest, WithoutATimeLineTheDateHeaderServes)
{
    service.ahead = 650 * kMs;
    // With no time line, each answer's Date header, from a fresh 2xx answer, gives the second.
    service.pageless = true;
    const SyncOutcome outcome = setter.read();
    ASSERT_TRUE(outcome.offsetNs.has_value()) << outcome.reason;
    EXPECT_EQ("Date header", outcome.source);
    EXPECT_LE(std::llabs(*outcome.offsetNs - service.ahead), 20 * kMs);
}

TEST_F(PreciseSetterTest, RefusalsAreReported)
{
    service.ahead = 2 * kSecond;
    // The fake clock refuses the change; 2 s is beyond the 500 ms threshold, so step is still
    // reported as the intended method.
    clock.setSucceeds = false;
    const SyncOutcome refused = setter.readAndSet();
    EXPECT_FALSE(refused.clockSet);
    EXPECT_EQ("step", refused.method) << "what it would have done";
    EXPECT_EQ("refused by the test clock", refused.reason);

    // A refused connection fails the first probe, so the search stops after one request and no
    // time is read.
    service.refuse = true;
    const SyncOutcome none = setter.readAndSet();
    EXPECT_FALSE(none.offsetNs.has_value());
    EXPECT_EQ("connection refused", none.reason);
    EXPECT_EQ(1, none.requests);
    EXPECT_EQ(kSentinelDate, none.networkTime);
}

// The Date header tells the service's time only in a fresh success: a
// captive portal's login page (511) or an error page carries the time of
// whatever answered, and a cached copy (Age) an old one.
TEST_F(PreciseSetterTest, OnlyAFreshSuccessCarriesTheTimeInItsDateHeader)
{
    service.pageless = true;
    // A Date five years ahead shows whether the header is trusted: only a fresh success moves the
    // clock that far.
    service.ahead = 5 * 365 * 24 * 3600 * kSecond;  // a portal dated five years ahead
    struct Case {
        const char* name;
        int status;
        const char* age;
        std::string reason;
    };
    // Reasons are compared byte for byte; the status prefix appears only for a non-2xx answer.
    const Case cases[] = {
        {"a login page", 511, "", "HTTP status 511; no line holding \xE5\xB9\xB4, and its Date header does not count: "
                                  "no fresh success"},
        {"an error page", 503, "", "HTTP status 503; no line holding \xE5\xB9\xB4, and its Date header does not "
                                   "count: no fresh success"},
        {"a cached copy", 200, "120", "no line holding \xE5\xB9\xB4, and its Date header does not count: no fresh "
                                      "success"},
        {"a fresh success", 200, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.status = c.status;
        service.age = c.age;
        clock.adjustments.clear();
        const SyncOutcome outcome = setter.readAndSet();
        EXPECT_EQ(c.reason, outcome.reason);
        EXPECT_EQ(c.reason.empty(), outcome.offsetNs.has_value());
        // The fresh success sets the clock even five years ahead, since this setter has no max
        // step.
        EXPECT_EQ(c.reason.empty() ? 1u : 0u, clock.adjustments.size());
    }
}

// A Date header may name any year; one the clock cannot hold is no time.
TEST_F(PreciseSetterTest, ADateTheClockCannotHoldIsNoTime)
{
    service.pageless = true;
    for (const int year : {1601, 1677, 1969, 2263, 9999}) {
        SCOPED_TRACE(year);
        service.dateYear = year;
        const SyncOutcome outcome = setter.readAndSet();
        EXPECT_FALSE(outcome.offsetNs.has_value());
        EXPECT_EQ(year < 1970 ? "the time lies before 1970, which the clock cannot hold"
                              : "the time lies after 2262, which the clock cannot hold",
                  outcome.reason);
        EXPECT_TRUE(clock.adjustments.empty());
    }
}

// Measured and moved under one claim; refused past max_step, or when the
// claim cannot be had; the system told only after a change.
TEST_F(PreciseSetterTest, TheClaimMaxStepAndTheSystemsStatus)
{
    // Same setup but with a 2 s max step: 1.5 s passes, and -2.5 s is refused.
    PreciseSetter bounded{request, extraction, clock, 500 * kMs, {}, 2 * kSecond};
    int claimsWhileMeasuring = 0;
    // Records the most claims held at any clock read, to show the measuring ran under the claim.
    clock.onRead = [&](int) { claimsWhileMeasuring = std::max(claimsWhileMeasuring, clock.claims); };
    service.ahead = 1500 * kMs;
    const SyncOutcome within = bounded.readAndSet();
    EXPECT_TRUE(within.clockSet) << within.reason;
    // One claim for the whole call, and none left once it returns.
    EXPECT_EQ(1, claimsWhileMeasuring);
    EXPECT_EQ(0, clock.claims);
    ASSERT_EQ(1u, clock.synchronisedReports.size());
    EXPECT_EQ(within.uncertaintyNs, clock.synchronisedReports.front().first);

    service.ahead = -2500 * kMs;
    clock.adjustments.clear();
    const SyncOutcome beyond = bounded.readAndSet();
    EXPECT_FALSE(beyond.clockSet);
    EXPECT_TRUE(clock.adjustments.empty());
    // The reason must start with this text; find() returning 0 checks the prefix.
    EXPECT_EQ(0u, beyond.reason.find("the clock is off by -2.5 s, more than max_step (2.0 s) allows")) << beyond.reason;

    // With the claim refused, the fake clock's refusal text becomes the reason and nothing moves.
    clock.claimSucceeds = false;
    const SyncOutcome unclaimed = bounded.readAndSet();
    EXPECT_EQ(clock.claimRefusal, unclaimed.reason);
    EXPECT_TRUE(clock.adjustments.empty());
    EXPECT_EQ(1u, clock.synchronisedReports.size()) << "told again without a change";
}

}  // namespace
}  // namespace netclock
