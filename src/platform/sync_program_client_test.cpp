// The window's side of a sync against the real netclock-sync: the program is
// run for real against a loopback time service, and its report is read by
// the window's own code. This executable runs without the right to set the
// clock (scripts/without-clock-right), so netclock-sync is refused.
#include "platform/sync_program_client.h"

#include "support/local_http_server.h"
#include "support/time_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace netclock {
namespace {

namespace fs = std::filesystem;
using test::LocalHttpServer;
using test::ScriptedResponse;

const CivilDateTime kPageTime{2012, 3, 4, 12, 34, 56};

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A copy of netclock-sync in a directory of its own, so that its `log`
// lands there, and a settings file that points it at the server.
class SyncProgramClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "netclock-sync-client-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern;
        m_program = m_dir / "netclock-sync";
        fs::copy_file(NETCLOCK_SYNC_PROGRAM, m_program);
        m_settings = m_dir / "netclock.conf";
        ::setenv("NETCLOCK_CONFIG", m_settings.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("NETCLOCK_CONFIG");
        fs::remove_all(m_dir);
    }

    void pointAt(const std::string& host)
    {
        std::ofstream(m_settings) << "time_host = " << host << "\nsearch_host = search.test\n";
    }

    fs::path m_dir;
    fs::path m_program;
    fs::path m_settings;
};

TEST_F(SyncProgramClientTest, ReadsTheNetworkTimeAndTheRefusal)
{
    LocalHttpServer server(ScriptedResponse::ok(test::shortTimePage(kPageTime)));
    ASSERT_NE(0, server.port());
    pointAt(server.host());
    SyncProgramClient client(m_program.string());

    const SyncOutcome read = client.read();
    EXPECT_EQ((SyncOutcome{server.host(), fromCivil(kPageTime), false, ""}), read);
    EXPECT_EQ(test::shortTimePage(kPageTime), contentOf(m_dir / "log"));

    const SyncOutcome set = client.readAndSet();
    EXPECT_EQ((SyncOutcome{server.host(), fromCivil(kPageTime), false, "no right to set the clock (CAP_SYS_TIME)"}),
              set);

    ASSERT_EQ(2u, server.requests().size()) << "one request per pass";
    for (const auto& request : server.requests())
        EXPECT_EQ(0u, request.target.rfind("/?", 0)) << request.target;
}

TEST_F(SyncProgramClientTest, NoServiceNoTime)
{
    test::RefusingPort refusing;
    ASSERT_NE(0, refusing.port());
    pointAt("127.0.0.1:" + std::to_string(refusing.port()));
    const SyncOutcome outcome = SyncProgramClient(m_program.string()).readAndSet();
    EXPECT_EQ(kSentinelDate, outcome.networkTime);
    EXPECT_FALSE(outcome.clockSet);
    EXPECT_FALSE(outcome.reason.empty());
}

TEST_F(SyncProgramClientTest, TellsTheSettingsItUses)
{
    pointAt("[::1]:8080");
    const std::optional<Settings> settings = SyncProgramClient(m_program.string()).settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ("[::1]:8080", settings->timeHost);
    EXPECT_EQ("search.test", settings->searchHost);
    EXPECT_EQ(builtInSettings().calendarHost, settings->calendarHost);
}

TEST_F(SyncProgramClientTest, AProgramThatDoesNotReportGivesNoTime)
{
    struct Case {
        const char* name;
        std::string script;  // empty: no program at all
        const char* reason;  // a part of it
    };
    const Case cases[] = {
        {"missing", "", "cannot start"},
        {"usage error", "echo 'netclock-sync: unknown option' >&2; exit 64", "exit code 64"},
        {"no report", "echo 'the clock was set'; exit 0", "cannot be read"},
        {"killed", "kill -KILL $$", "killed by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_program);
        if (!c.script.empty()) {
            std::ofstream(m_program) << "#!/bin/sh\n" << c.script << "\n";
            fs::permissions(m_program, fs::perms::owner_all);
        }
        SyncProgramClient client(m_program.string());
        const SyncOutcome outcome = client.readAndSet();
        EXPECT_EQ(kSentinelDate, outcome.networkTime);
        EXPECT_FALSE(outcome.clockSet);
        EXPECT_NE(std::string::npos, outcome.reason.find(c.reason)) << outcome.reason;
        EXPECT_FALSE(client.settings().has_value());
    }
}

}  // namespace
}  // namespace netclock
