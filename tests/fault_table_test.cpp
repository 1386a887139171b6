// Each fault on the way from the time service to the clock, as the user
// meets it: the report of a full pass and what `log` holds afterwards. The
// pass as netclock-sync runs it, with the real request (libcurl against a
// loopback server) and the real disk; only the clock is a fake. The rows
// are data (tests/support/fault_table.cpp), which the soak cycles through
// as well and which RELIABILITY.md lists: a test here checks that it lists
// exactly them, and that the tests it names exist.
#include "fakes/fake_clock.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_window.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "http/curl_http_client.h"
#include "platform/file_system_posix.h"
#include "platform/std_random_source.h"
#include "support/fault_table.h"
#include "support/gbk.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "support/time_pages.h"
#include "support/without_file_override.h"
#include "core/clock_setter.h"
#include "core/sync_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::contentOf;
using test::LocalHttpServer;
using test::ScriptedResponse;
using Listener = test::NetworkCase::Listener;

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
    for (const test::NetworkCase& c : test::everyNetworkCase()) {
        SCOPED_TRACE(c.name);
        // An earlier pass left a page in `log`; nothing of it may survive.
        test::putContent(m_log, kPage);
        CurlHttpClient http({1000ms, 1000ms});
        std::optional<LocalHttpServer> server;
        test::RefusingPort refusing;
        test::UnansweringPort unanswering;
        int port = 0;
        switch (c.listener) {
        case Listener::Server: port = server.emplace(c.response).port(); break;
        case Listener::Refusing: port = refusing.port(); break;
        case Listener::Unanswering: port = unanswering.port(); break;
        }
        ASSERT_NE(0, port);

        EXPECT_EQ(c.timeRead ? kTimeRead : kNoTime, fullPass(http, "127.0.0.1:" + std::to_string(port)));
        EXPECT_EQ(c.logAfter, contentOf(m_log));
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
    test::putContent(victim, victimBytes);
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
    test::putContent(m_log, stale);
    fs::permissions(m_log, fs::perms::owner_read);
    fs::permissions(m_dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const std::optional<std::string> report = test::runWithoutFileOverride([&] { return fullPass(http, "time.test"); });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(kTimeRead, *report);
    EXPECT_EQ(stale, contentOf(m_log));
}

// The lines of the fault table in RELIABILITY.md: from its heading to the
// first line that is not a table row.
std::vector<std::string> documentedTable()
{
    std::ifstream document(NETCLOCK_RELIABILITY_DOCUMENT);
    std::vector<std::string> lines;
    for (std::string line; std::getline(document, line);) {
        if (lines.empty() && line.rfind("| fault |", 0) != 0)
            continue;
        if (line.rfind("|", 0) != 0)
            break;
        lines.push_back(line);
    }
    return lines;
}

std::string asText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(FaultTableDocument, ReliabilityListsExactlyTheseRows)
{
    const std::vector<std::string> documented = documentedTable();
    ASSERT_FALSE(documented.empty()) << NETCLOCK_RELIABILITY_DOCUMENT << " has no fault table";
    EXPECT_EQ(test::faultTableLines(), documented)
        << "RELIABILITY.md's fault table differs from tests/support/fault_table.cpp; from the data it is:\n"
        << asText(test::faultTableLines());
}

// The names of the tests of this build, as ctest lists them.
std::set<std::string> testsOfThisBuild()
{
    const std::string command = "'" CTEST_COMMAND "' --test-dir '" NETCLOCK_BUILD_DIR "' -N 2>/dev/null";
    std::set<std::string> names;
    FILE* listing = ::popen(command.c_str(), "r");
    if (listing == nullptr)
        return names;
    const std::regex testLine(R"(^ *Test +#[0-9]+: (\S+)\s*$)");
    std::string line;
    for (int c; (c = std::fgetc(listing)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        std::smatch found;
        if (std::regex_match(line, found, testLine))
            names.insert(found[1]);
        line.clear();
    }
    ::pclose(listing);
    return names;
}

TEST(FaultTableDocument, EveryTestARowNamesExists)
{
    const std::set<std::string> tests = testsOfThisBuild();
    ASSERT_TRUE(tests.count("FaultTableDocument.EveryTestARowNamesExists")) << "ctest lists no tests of this build";
    for (const test::FaultRow& row : test::faultTable()) {
        SCOPED_TRACE(row.fault);
        EXPECT_FALSE(row.tests.empty());
        for (const std::string& name : row.tests)
            EXPECT_TRUE(tests.count(name)) << name << " is no test of this build";
    }
}

}  // namespace
}  // namespace netclock
