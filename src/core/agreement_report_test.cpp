/*
 * Tests the key=value lines and the JSON report, building agreements through findAgreement from
 * intervals given in milliseconds. Each case pins the exact output text.
 */
#include "core/agreement_report.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

constexpr std::int64_t kMs = 1'000'000;

ServiceAnswer answer(const char* service, std::int64_t loMs, std::int64_t hiMs)
{
    ServiceAnswer a;
    a.service = service;
    a.answered = true;
    a.loNs = loMs * kMs;
    a.hiNs = hiMs * kMs;
    return a;
}

// a, b and c all hold [1.96, 3.0] s, so with 3 needed the agreed offset is its middle, 2.48 s,
// with uncertainty 0.52 s. The liar's middle is 3602.48 s, 3600 s off, and down never answered.
Agreement twoLiarsOfFive()
{
    ServiceAnswer down;
    down.service = "https://down.example/";
    down.failure = "connection refused";
    return findAgreement({answer("a.example", 1900, 3000), answer("https://liar.example/t?x=1|2", 3'602'030, 3'602'930),
                          answer("b.example:8080", 1700, 3000), down, answer("c.example", 1960, 3000)},
                         3);
}

SyncOutcome setOutcome()
{
    SyncOutcome outcome("a.example https://liar.example/t?x=1|2 b.example:8080 https://down.example/ c.example",
                        fromCivil({2012, 3, 4, 12, 34, 56}), true, "");
    // These values match twoLiarsOfFive's agreed 2.48 s and 0.52 s.
    outcome.offsetNs = 2'480'000'000;
    outcome.uncertaintyNs = 520'000'000;
    outcome.method = "step";
    return outcome;
}

TEST(AgreementReport, NamesWhoAgreedAndWhoDidNotAndWhy)
{
    EXPECT_EQ("services=5\n"
              "needed=3\n"
              "agreed=a.example b.example:8080 c.example\n"
              "disagreed=https://liar.example/t?x=1/2 (disagrees by +3600 s) | https://down.example/ (connection "
              "refused)\n",
              formatAgreementLines(twoLiarsOfFive(), 5));

    // [0, 1] s and [5, 6] s never meet, so each is a one-interval place. The tie spans [0, 6] s
    // with middle 3 s, and neither service joins a group: a is off by -2.5 s, b by +2.5 s.
    const Agreement none = findAgreement({answer("a", 0, 1000), answer("b", 5000, 6000)}, 2);
    // No agreed line is written, because no service agreed.
    EXPECT_EQ("services=2\nneeded=2\ndisagreed=a (disagrees by -2.5 s) | b (disagrees by +2.5 s)\n",
              formatAgreementLines(none, 2));
}

TEST(AgreementReport, OneJsonObjectWithStableFields)
{
    const Agreement agreement = twoLiarsOfFive();
    // The '|' stays as it is in JSON; only the line report replaces it. "by" appears only for the
    // liar, which answered.
    EXPECT_EQ("{\"host\":\"a.example https://liar.example/t?x=1|2 b.example:8080 https://down.example/ c.example\","
              "\"network_time\":\"2012-03-04T12:34:56\",\"clock\":\"set\",\"reason\":null,\"offset\":2.480000,"
              "\"uncertainty\":0.520000,\"method\":\"step\",\"services\":5,\"needed\":3,"
              "\"agreed\":[\"a.example\",\"b.example:8080\",\"c.example\"],"
              "\"disagreed\":[{\"service\":\"https://liar.example/t?x=1|2\",\"why\":\"disagrees by +3600 s\","
              "\"by\":3600.000000},{\"service\":\"https://down.example/\",\"why\":\"connection refused\"}]}\n",
              formatJsonReport(setOutcome(), ClockAction::Set, &agreement));

    struct Case {
        const char* name;
        SyncOutcome outcome;
        ClockAction action;
        const char* json;
    };
    // A plain pass over one service that read a time tells the offset its
    // page's whole second gives.
    SyncOutcome oneRead("time.example", fromCivil({2012, 3, 4, 12, 34, 56}), false, "");
    oneRead.offsetNs = -2'495'000'000;
    oneRead.uncertaintyNs = 505'000'000;
    const Case cases[] = {
        {"one service read", oneRead, ClockAction::Untouched,
         "{\"host\":\"time.example\",\"network_time\":\"2012-03-04T12:34:56\",\"clock\":\"untouched\",\"reason\":null,"
         "\"offset\":-2.495000,\"uncertainty\":0.505000,\"method\":\"none\",\"services\":1,\"needed\":1,"
         "\"agreed\":[\"time.example\"],\"disagreed\":[]}\n"},
        {"one service that did not answer, its reason escaped",
         SyncOutcome("time.example", kSentinelDate, false, "a \"quoted\" \\ reason\t\xE6\x97\xB6"), ClockAction::Set,
         "{\"host\":\"time.example\",\"network_time\":null,\"clock\":\"not-set\","
         "\"reason\":\"a \\\"quoted\\\" \\\\ reason\\u0009\\u00e6\\u0097\\u00b6\",\"offset\":null,\"uncertainty\":null,"
         "\"method\":\"none\",\"services\":1,\"needed\":1,\"agreed\":[],"
         "\"disagreed\":[{\"service\":\"time.example\",\"why\":\"a \\\"quoted\\\" \\\\ reason\\u0009\\u00e6\\u0097"
         "\\u00b6\"}]}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.json, formatJsonReport(c.outcome, c.action, nullptr));
    }
}

TEST(AgreementReport, NegativeOffsetsKeepTheirSign)
{
    SyncOutcome outcome = setOutcome();
    // -1.5 ms must keep its minus sign, which the substr in jsonSeconds leaves in place for
    // negative values.
    outcome.offsetNs = -1'500'000;
    const std::string json = formatJsonReport(outcome, ClockAction::Set, nullptr);
    EXPECT_NE(std::string::npos, json.find("\"offset\":-0.001500,\"uncertainty\":0.520000")) << json;
}

}  // namespace
}  // namespace netclock
