// Each fault on the way from the time service to the clock, as the user
// meets it: the report of a full pass and what `log` holds afterwards. The
// pass as netclock-sync runs it, with the real request (libcurl against a
// loopback server) and the real disk; only the clock is a fake.
// RELIABILITY.md lists the same rows.
#include "fakes/fake_clock.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_window.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "http/curl_http_client.h"
#include "platform/file_system_posix.h"
#include "platform/std_random_source.h"
#include "support/gbk.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "support/time_pages.h"
#include "support/without_file_override.h"
#include "core/clock_setter.h"
#include "core/sync_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::contentOf;
using test::LocalHttpServer;
using test::ScriptedResponse;
using Fault = ScriptedResponse::Fault;

const CivilDateTime kPageTime{2012, 3, 4, 12, 34, 56};
const std::string kPage = test::shortTimePage(kPageTime);
const Text kTimeRead = std::string(kReportFetchOk) + kReportLineBreak + kReportSetOk;
const Text kClockRefused = std::string(kReportFetchOk) + kReportLineBreak + kReportSetFailed;
const Text kNoTime = std::string(kReportFetchFailed) + kReportLineBreak + kReportSetFailed;

class FaultTable : public ::testing::Test {
protected:
    // One full pass, as background mode runs it; gives its report.
    Text fullPass(HttpClient& http, const std::string& host, bool clockAllows = true)
    {
        std::vector<std::string> events;
        test::FakeClock clock;
        clock.setSucceeds = clockAllows;
        test::FakeWindow window(events);
        StdRandomSource random;
        PosixFileSystem files(m_dir.string());
        TimePageRequest request(http, random, host);
        TimeLineExtraction extraction(files);
        ClockSetter setter(request, extraction, clock);
        test::ImmediateNetworkClock network(setter);
        SyncPass pass(network, clock, window);
        Text report;
        pass.runFull([&report](const Text& r) { report = r; });
        return report;
    }

    test::TempDir m_dir{"netclock-faults"};
    const fs::path m_log = m_dir / "log";
};

TEST_F(FaultTable, NetworkFaults)
{
    const std::string utf8Page = "<p>2012\xE5\xB9\xB4" "3\xE6\x9C\x88" "4\xE6\x97\xA5<br />12:34:56<br /></p>\r\n";
    const std::string errorPage = "<html><body><h1>500 Internal Server Error</h1></body></html>\r\n";
    const std::string zeroInDate = test::gbk("<p>2012年3") + "\0"s + test::gbk("月4日<br />12:34:56<br />\r\n");
    // Cut at the zero byte, the line keeps the date and loses the time's
    // closing marker: the date alone reads as its midnight.
    const std::string zeroInTime = test::gbk("<p>2012年3月4日<br />12:") + "\0"s + "34:56<br /></p>\r\n";
    const std::string sentinelPage = test::gbk("<p>100年1月1日<br />0:00:00<br /></p>\r\n");
    struct Row {
        const char* fault;
        std::optional<ScriptedResponse> response;  // none: nothing listens
        bool unanswered;                           // the port takes no connection
        Text report;
        std::string logAfter;
    };
    const Row rows[] = {
        {"readable page", ScriptedResponse::ok(kPage), false, kTimeRead, kPage},
        {"service down: no answer to the connection", std::nullopt, true, kNoTime, ""},
        {"connection refused", std::nullopt, false, kNoTime, ""},
        {"reset in the middle of the body", ScriptedResponse::withFault(Fault::ResetMidBody, kPage), false, kNoTime,
         ""},
        {"stalled past the time limit", ScriptedResponse::withFault(Fault::Stall), false, kNoTime, ""},
        {"huge body", ScriptedResponse::hugeBody(5 * 1024 * 1024, false), false, kNoTime, ""},
        {"zero byte in the date", ScriptedResponse::ok(zeroInDate), false, kNoTime,
         zeroInDate.substr(0, zeroInDate.find('\0'))},
        {"zero byte in the time", ScriptedResponse::ok(zeroInTime), false, kTimeRead,
         zeroInTime.substr(0, zeroInTime.find('\0'))},
        {"page in UTF-8", ScriptedResponse::withStatus(200, utf8Page, "text/html; charset=utf-8"), false, kNoTime,
         utf8Page},
        {"HTTP error page", ScriptedResponse::withStatus(500, errorPage), false, kNoTime, errorPage},
        {"page with the sentinel date", ScriptedResponse::ok(sentinelPage), false, kNoTime, sentinelPage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        // An earlier pass left a page in `log`; nothing of it may survive.
        std::ofstream(m_log, std::ios::binary) << kPage;
        CurlHttpClient http(1000ms, 1000ms);
        std::string host;
        std::optional<LocalHttpServer> server;
        test::RefusingPort refusing;
        test::UnansweringPort unanswering;
        if (row.response) {
            server.emplace(*row.response);
            ASSERT_NE(0, server->port());
            host = server->host();
        } else {
            const int port = row.unanswered ? unanswering.port() : refusing.port();
            ASSERT_NE(0, port);
            host = "127.0.0.1:" + std::to_string(port);
        }

        EXPECT_EQ(row.report, fullPass(http, host));
        EXPECT_EQ(row.logAfter, contentOf(m_log));
    }
}

TEST_F(FaultTable, ClockRightMissing)
{
    LocalHttpServer server(ScriptedResponse::ok(kPage));
    ASSERT_NE(0, server.port());
    CurlHttpClient http;

    EXPECT_EQ(kClockRefused, fullPass(http, server.host(), false));
    EXPECT_EQ(kPage, contentOf(m_log));
}

// `log` in a state the program must not write through: the time still comes
// from the page just fetched, and what stands at `log` stays as it was.
TEST_F(FaultTable, LogFaults)
{
    const fs::path victim = m_dir / "victim";
    const std::string victimBytes = "victim\n";
    test::FakeHttpClient http;
    http.body = kPage;

    fs::create_symlink(victim, m_log);
    std::ofstream(victim) << victimBytes;
    EXPECT_EQ(kTimeRead, fullPass(http, "time.test"));
    EXPECT_TRUE(fs::is_symlink(m_log));
    EXPECT_EQ(victimBytes, contentOf(victim));

    fs::remove(m_log);
    fs::create_directory(m_log);
    EXPECT_EQ(kTimeRead, fullPass(http, "time.test"));
    EXPECT_TRUE(fs::is_directory(m_log));
    EXPECT_TRUE(fs::is_empty(m_log));

    // A read-only directory with a read-only `log` of an earlier pass, for a
    // process without root's power over permissions.
    fs::remove(m_log);
    const std::string stale = test::gbk("<p>1999年1月1日<br />00:00:00<br />\r\n");
    std::ofstream(m_log, std::ios::binary) << stale;
    fs::permissions(m_log, fs::perms::owner_read);
    fs::permissions(m_dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const std::optional<std::string> report = test::runWithoutFileOverride([&] { return fullPass(http, "time.test"); });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(kTimeRead, *report);
    EXPECT_EQ(stale, contentOf(m_log));
}

}  // namespace
}  // namespace netclock
