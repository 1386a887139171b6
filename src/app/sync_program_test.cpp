// The window's side of a sync: netclock-sync run for real against a
// loopback time service, and scripts in its place for the ways a program
// can fail. This executable runs without the right to set the clock
// (scripts/without-clock-right), so netclock-sync is refused.
#include "app/sync_program.h"

#include "support/local_http_server.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/time_pages.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::ScriptedResponse;

const CivilDateTime kPageTime{2012, 3, 4, 12, 34, 56};

// A copy of netclock-sync in a directory of its own, so that its `log`
// lands there, and a settings file that points it at a service.
class SyncProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(NETCLOCK_SYNC_PROGRAM, m_program);
        ::setenv("NETCLOCK_CONFIG", m_settings.c_str(), 1);
        m_descriptorsBefore = test::openDescriptors();
    }
    void TearDown() override
    {
        EXPECT_FALSE(test::hasUnwaitedChild());
        EXPECT_EQ(m_descriptorsBefore, test::openDescriptors());
        ::unsetenv("NETCLOCK_CONFIG");
    }

    void pointAt(const std::string& host)
    {
        std::ofstream(m_settings) << "time_host = " << host << "\nsearch_host = search.test\n";
    }

    void script(const std::string& body)
    {
        fs::remove(m_program);
        std::ofstream(m_program) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(m_program, fs::perms::owner_all);
    }

    // One run to its end, with the event loop going meanwhile.
    SyncOutcome run(SyncProgram& program, bool set)
    {
        std::optional<SyncOutcome> outcome;
        program.start(set, [&outcome](const SyncOutcome& o) { outcome = o; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60'000));
        return outcome.value_or(SyncOutcome{});
    }

    test::TempDir m_dir{"netclock-sync-program"};
    const fs::path m_program = m_dir / "netclock-sync";
    const fs::path m_settings = m_dir / "netclock.conf";
    std::size_t m_descriptorsBefore = 0;
};

TEST_F(SyncProgramTest, ReadsTheNetworkTimeAndTheRefusal)
{
    LocalHttpServer server(ScriptedResponse::ok(test::shortTimePage(kPageTime)));
    ASSERT_NE(0, server.port());
    pointAt(server.host());
    SyncProgram program(QString::fromStdString(m_program.string()));

    // What the window reads of a pass, and the offset it is told besides:
    // the page's 2012 lies years behind this clock, known to half a second
    // and half the round trip (which the run's limit bounds); a setting
    // pass was to step the clock.
    const auto expectPass = [](const SyncOutcome& expected, SyncOutcome got, const std::string& method) {
        ASSERT_TRUE(got.offsetNs.has_value());
        EXPECT_LT(*got.offsetNs, -10LL * 365 * 86'400 * 1'000'000'000);
        EXPECT_GE(got.uncertaintyNs, 500'000'000);
        EXPECT_LE(got.uncertaintyNs, (1'000 + kSyncRunTimeLimit.count()) * 1'000'000 / 2);
        EXPECT_EQ(method, got.method);
        EXPECT_EQ(1, got.requests);
        got.offsetNs.reset();
        got.uncertaintyNs = 0;
        got.method.clear();
        EXPECT_EQ(expected, got);
    };
    expectPass({server.host(), fromCivil(kPageTime), false, ""}, run(program, false), "");
    EXPECT_EQ(test::shortTimePage(kPageTime), test::contentOf(m_dir / "log"));
    expectPass({server.host(), fromCivil(kPageTime), false, "no right to set the clock (CAP_SYS_TIME)"},
               run(program, true), "step");

    ASSERT_EQ(2u, server.requests().size()) << "one request per pass";
    for (const auto& request : server.requests())
        EXPECT_EQ(0u, request.target.rfind("/?", 0)) << request.target;
}

TEST_F(SyncProgramTest, TheEventLoopGoesOnWhileItRuns)
{
    // The service answers after a second; meanwhile a timer of the window
    // keeps firing.
    LocalHttpServer server;
    ASSERT_NE(0, server.port());
    server.setHandler([](const test::RecordedRequest&) {
        std::this_thread::sleep_for(1s);
        return ScriptedResponse::ok(test::shortTimePage(kPageTime));
    });
    pointAt(server.host());
    SyncProgram program(QString::fromStdString(m_program.string()));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(50);

    const SyncOutcome outcome = run(program, false);
    EXPECT_EQ(fromCivil(kPageTime), outcome.networkTime);
    EXPECT_GE(ticks, 5);
}

TEST_F(SyncProgramTest, TellsTheSettingsItUses)
{
    pointAt("[::1]:8080");
    const std::optional<Settings> settings = SyncProgram(QString::fromStdString(m_program.string())).settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ("[::1]:8080", settings->timeHost);
    EXPECT_EQ("search.test", settings->searchHost);
    EXPECT_EQ(builtInSettings().calendarHost, settings->calendarHost);
}

TEST_F(SyncProgramTest, AProgramThatDoesNotReportGivesNoTimeAndSaysWhy)
{
    struct Case {
        const char* name;
        std::string script;  // empty: no program at all
        const char* reason;  // a part of it
    };
    const Case cases[] = {
        {"usage error", "echo 'netclock-sync: unknown option' >&2; exit 64", "exit code 64"},
        {"missing", "", "cannot be started: no such file"},
        {"not executable", "exit 0", "cannot be started: not an executable file"},
        {"no report", "echo 'the clock was set'; exit 0", "cannot be read"},
        {"killed", "kill -KILL $$", "was killed"},
        {"too much", "head -c 70000 /dev/zero", "wrote more than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script.empty())
            fs::remove(m_program);
        else
            script(c.script);
        if (std::string(c.name) == "not executable")
            fs::permissions(m_program, fs::perms::owner_read | fs::perms::owner_write);
        SyncProgram program(QString::fromStdString(m_program.string()));
        const SyncOutcome outcome = run(program, true);
        EXPECT_EQ(kSentinelDate, outcome.networkTime);
        EXPECT_FALSE(outcome.clockSet);
        EXPECT_NE(std::string::npos, outcome.reason.find(c.reason)) << outcome.reason;
        EXPECT_FALSE(program.settings().has_value());
    }
}

TEST_F(SyncProgramTest, ARunPastItsTimeLimitIsKilled)
{
    script("printf 'network_time='; exec sleep 600");
    SyncProgram program(QString::fromStdString(m_program.string()), 300ms);
    const auto start = std::chrono::steady_clock::now();
    const SyncOutcome outcome = run(program, true);
    // Not a speed figure: only the kill can have ended a ten-minute sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_NE(std::string::npos, outcome.reason.find("did not end within 0.3 s")) << outcome.reason;
    EXPECT_EQ(kSentinelDate, outcome.networkTime);
}

TEST_F(SyncProgramTest, GoingAwayEndsARunWithoutAnAnswer)
{
    script("exec sleep 600");
    bool answered = false;
    const auto start = std::chrono::steady_clock::now();
    {
        SyncProgram program(QString::fromStdString(m_program.string()));
        program.start(true, [&answered](const SyncOutcome&) { answered = true; });
        QTest::qWait(100);
    }
    QTest::qWait(100);
    EXPECT_FALSE(answered);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace netclock
