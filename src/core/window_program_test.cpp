/*
 * Runs WindowProgram on fakes that share one event log. The fakes record passes, reports, shown
 * windows, usage errors and exit codes, so each test can check what an event led to.
 * ProgramOnFakes wires them together; the plain tests build a fresh set per case, and
 * WindowProgramTest gives a TEST_F the same set as direct members.
 */
#include "core/window_program.h"

#include "core/background_mode.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_report_box.h"
#include "fakes/fake_window.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace netclock {
namespace {

using test::gbk;

// The main window as the window program sees it: the fake window's boxes
// and timer, and whether it was shown.
class FakeProgramWindow final : public ProgramWindow {
public:
    // The embedded FakeWindow and this wrapper write to the same event log.
    explicit FakeProgramWindow(std::vector<std::string>& events) : window(events), m_events(events) {}

    Text networkTimeText() const override { return window.networkTimeText(); }
    void setNetworkTimeText(const Text& text) override { window.setNetworkTimeText(text); }
    void setLocalTimeText(const Text& text) override { window.setLocalTimeText(text); }
    void hideWindow() override { window.hideWindow(); }
    void setTimerPeriod(int milliseconds) override { window.setTimerPeriod(milliseconds); }
    // Busy state is not checked by these tests, so it is dropped.
    void setBusy(bool) override {}
    void showWindow() override
    {
        // Showing is logged and also marks the fake visible, which the run-mode cases read.
        m_events.push_back("show window");
        window.visible = true;
    }

    test::FakeWindow window;

private:
    std::vector<std::string>& m_events;
};

class FakeShell final : public ProgramShell {
public:
    void showUsageError(const Text& message) override { usageErrors.push_back(message); }
    void endEventLoop(int exitCode) override { exitCodes.push_back(exitCode); }

    std::vector<Text> usageErrors;
    std::vector<int> exitCodes;
};

// The window program on fakes: no network, no clock, no boxes that block.
struct ProgramOnFakes {
    // The event log comes first because the fakes declared below take a reference to it when they
    // are constructed.
    std::vector<std::string> events;
    test::FakeAsyncNetworkClock network{events};
    test::FakeClock clock;
    test::FakeReportBox reports{events};
    FakeProgramWindow window{events};
    FakeShell shell;
    // The program is declared last, so every fake it refers to is already constructed and outlives
    // it.
    WindowProgram program{network, clock, reports, window, shell};
};

// The fixture inherits the fakes, so a TEST_F body names events, network, program and the rest
// directly.
class WindowProgramTest : public ::testing::Test, protected ProgramOnFakes {};

TEST(WindowProgram, TheCreatedEventDecidesTheRunModeOnTheFirstArgumentAlone)
{
    struct Case {
        const char* name;
        std::vector<Text> arguments;
        bool shown;
        int passes;
        bool refused;
    };
    // Only an exact "-autosettime" as the first argument starts background mode, and later
    // arguments are ignored. Capitals, a trailing blank, a missing dash or an empty argument are
    // all refused. A background start runs one pass.
    const Case cases[] = {
        {"no argument", {}, true, 0, false},
        {"the switch", {"-autosettime"}, false, 1, false},
        {"the switch and more", {"-autosettime", "x", "-AutoSetTime"}, false, 1, false},
        {"capitals", {"-AutoSetTime"}, false, 0, true},
        {"a trailing blank", {"-autosettime "}, false, 0, true},
        {"no dash", {"autosettime"}, false, 0, true},
        {"empty", {""}, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOnFakes fakes;
        // The structured binding takes the seven members in declaration order.
        auto& [events, network, clock, reports, window, shell, program] = fakes;

        program.onCreated(c.arguments);

        EXPECT_EQ(c.arguments, program.arguments().items());
        EXPECT_EQ(c.shown, window.window.visible);
        EXPECT_EQ(c.passes, network.calls);
        // The timer is armed with the background period only when background mode started.
        EXPECT_EQ(c.passes ? BackgroundMode::kTickPeriodMs : 0, window.window.timerPeriod);
        // An ASSERT, so a wrong count stops the test before the following checks run.
        ASSERT_EQ(c.refused ? 1u : 0u, shell.usageErrors.size());
        EXPECT_EQ(c.refused ? std::vector<int>{WindowProgram::kUsageExitCode} : std::vector<int>{}, shell.exitCodes);
        EXPECT_EQ(c.passes ? 1u : 0u, reports.shown.size());
        if (c.passes) {
            // rfind at position 0 returns 0 only when the report starts with the start-up notice.
            EXPECT_EQ(0u, reports.shown.front().rfind(kStartUpNotice, 0));
        }
    }
}

TEST(WindowProgram, TheUsageMessageNamesTheArgumentAndBothWaysToStart)
{
    // The expected GBK bytes come from the helper's encoding of the readable text, with the
    // argument between the quotes.
    EXPECT_EQ(gbk("无法识别的参数：“中文”\n\n用法：\nnetclock：打开窗口\n"
                  "netclock -autosettime：不打开窗口，在后台每30分钟同步一次时间"),
              WindowProgram::usageMessage(gbk("中文")));
}

TEST(WindowProgram, TheHelpNamesWhatEndsTheProgramOnItsSystemAndDiffersInNothingElse)
{
    // Dereferencing is valid because --help always produces an answer.
    const std::string posix = *WindowProgram::consoleAnswer({"--help"}, "netclock.conf",
                                                            WindowProgram::Endings::Signals);
    const std::string windows = *WindowProgram::consoleAnswer({"--help"}, "netclock.conf",
                                                              WindowProgram::Endings::Session);
    for (const char* signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
        EXPECT_NE(std::string::npos, posix.find(signal)) << posix;
        EXPECT_EQ(std::string::npos, windows.find(signal)) << windows;
    }
    for (const char* ending : {"the session ended", "console"})
        EXPECT_NE(std::string::npos, windows.find(ending)) << windows;
    // The same text before and after the exit status 0 line.
    const std::string zero = "  0  the window was closed, or ";
    const std::string two = "  2  the first argument was not accepted\n";
    ASSERT_NE(std::string::npos, posix.find(zero));
    // Everything before the exit status 0 line must match on both systems.
    EXPECT_EQ(posix.substr(0, posix.find(zero)), windows.substr(0, windows.find(zero)));
    EXPECT_EQ(two, posix.substr(posix.size() - two.size()));
    EXPECT_EQ(two, windows.substr(windows.size() - two.size()));
}

TEST_F(WindowProgramTest, ButtonsRunTheirPassesTheTickOnlyInBackgroundModeAndClosingEndsWithZero)
{
    program.onCreated({});
    // Clearing the log leaves only the events the buttons and the tick cause.
    events.clear();

    program.onGetNetworkTimeClicked();
    program.onCalibrateClicked();
    program.onTimerTicked();  // interactive mode: the tick does nothing

    // One network call per button and none for the tick.
    EXPECT_EQ(2, network.calls);
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "read network time"));
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "read network time and set clock"));
    // Interactive passes show no report box.
    EXPECT_TRUE(reports.shown.empty());
    EXPECT_TRUE(shell.exitCodes.empty());

    program.onClosed();
    EXPECT_EQ(std::vector<int>{0}, shell.exitCodes);
}

TEST_F(WindowProgramTest, InBackgroundModeEachTickIsAFullPassWithItsReport)
{
    // The start-up pass and then one tick pass give two network calls and two reports.
    program.onCreated({kBackgroundSwitch});
    program.onTimerTicked();

    EXPECT_EQ(2, network.calls);
    ASSERT_EQ(2u, reports.shown.size());
    // Only the start-up report carries the notice; the report from a tick does not.
    EXPECT_EQ(std::string::npos, reports.shown.back().find(kStartUpNotice));
    EXPECT_FALSE(window.window.visible);
}

}  // namespace
}  // namespace netclock
