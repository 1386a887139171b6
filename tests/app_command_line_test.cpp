// netclock's command line at its edges: --help and --version, answered on
// standard output before the toolkit starts (so without a display), and the
// exit code of a first argument the program does not accept.

#include "app/application.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_page_view.h"
#include "fakes/fake_report_box.h"
#include "netclock_config.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace netclock {
namespace {

// Adjacent literals join, so the line reads "netclock " followed by the version and a newline.
const std::string kVersionLine = "netclock " NETCLOCK_VERSION "\n";

TEST(AppCommandLine, OnlyAnExactFirstHelpOrVersionIsAnsweredOnTheConsole)
{
    struct Case {
        const char* name;
        std::vector<std::string> commandLine;
        enum { None, Help, Version } answer;
    };
    // Only an exact --help or --version in first place is answered, and what follows it is
    // ignored. Near misses, either one in second place, and an empty argument all get no answer.
    const Case cases[] = {
        {"no argument", {}, Case::None},
        {"help", {"--help"}, Case::Help},
        {"version", {"--version"}, Case::Version},
        {"help, then more", {"--help", "-autosettime"}, Case::Help},
        {"version, then help", {"--version", "--help"}, Case::Version},
        {"background switch first", {"-autosettime", "--help"}, Case::None},
        {"help second", {"-x", "--version"}, Case::None},
        {"short option", {"-h"}, Case::None},
        {"one dash", {"-help"}, Case::None},
        {"capitals", {"--Help"}, Case::None},
        {"with a value", {"--version=1"}, Case::None},
        {"trailing blank", {"--help "}, Case::None},
        {"empty argument", {""}, Case::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> answer = WindowProgram::consoleAnswer(c.commandLine, "/etc/x/netclock.conf",
                                                                                   WindowProgram::Endings::Signals);
        // An ASSERT, so that *answer below is never read when there is no answer.
        ASSERT_EQ(c.answer != Case::None, answer.has_value());
        if (c.answer == Case::Version) {
            EXPECT_EQ(kVersionLine, *answer);
        } else if (c.answer == Case::Help) {
            // rfind at position 0 returns 0 only when the text starts with the usage line.
            EXPECT_EQ(0u, answer->rfind("Usage: netclock [-autosettime]\n", 0)) << *answer;
            for (const char* named : {"-autosettime", "--help", "--version", "exit status 2", "/etc/x/netclock.conf",
                                      "获取网络时间", "校对本机时间"})
                EXPECT_NE(std::string::npos, answer->find(named)) << named << " missing from:\n" << *answer;
        }
    }
}

// The real program, through scripts/without-clock-right, with no display
// to connect to: had it started the toolkit first, it would abort.
TEST(AppCommandLine, TheProgramAnswersHelpAndVersionWithoutADisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With every display variable gone, a program that started the toolkit could reach no display.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(variable));

    // Built in process with the real settings file, so the program's output can be compared with
    // it byte for byte.
    const std::string help = *WindowProgram::consoleAnswer({"--help"}, NETCLOCK_SETTINGS_FILE,
                                                             WindowProgram::Endings::Signals);
    const struct {
        const char* argument;
        std::string expected;
    } cases[] = {
        {"--help", help},
        {"--version", kVersionLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        QProcess program;
        program.setProcessEnvironment(environment);
        // The wrapper is the program started, and netclock's path is its first argument.
        program.start(QStringLiteral(WITHOUT_CLOCK_RIGHT),
                      {QStringLiteral(NETCLOCK_PROGRAM), QString::fromLatin1(c.argument)});
        // A run still going after 30 seconds means it waited for something instead of answering.
        ASSERT_TRUE(program.waitForFinished(30000)) << "still running: it waits for something";
        const QByteArray out = program.readAllStandardOutput();
        const QByteArray err = program.readAllStandardError();
        // A clean answer is a normal exit with code 0, exactly the expected text on stdout and
        // nothing on stderr.
        EXPECT_EQ(QProcess::NormalExit, program.exitStatus()) << err.toStdString();
        EXPECT_EQ(0, program.exitCode()) << err.toStdString();
        EXPECT_EQ(c.expected, out.toStdString());
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}

// Any other first argument, including those that look like the two above,
// is refused in the message box, and the event loop ends with exit code 2.
TEST(AppCommandLine, AnUnknownFirstArgumentEndsTheEventLoopWithExitCode2)
{
    // Near misses of both options, a background switch given a value, and --help after an unknown
    // first argument.
    const std::vector<std::vector<std::string>> commandLines = {
        {"-h"}, {"-help"}, {"--HELP"}, {"--version=1"}, {"-v"}, {"--help "}, {"-autosettime=1"}, {"x", "--help"},
    };
    for (const std::vector<std::string>& commandLine : commandLines) {
        SCOPED_TRACE(commandLine.front());
        std::vector<std::string> events;
        test::FakeAsyncNetworkClock network(events);
        test::FakeClock clock;
        test::FakeReportBox reports(events);
        QStringList usageErrors;
        // Built with fakes only, so a refused command line can be watched without a real clock or
        // network.
        Application program(
            ApplicationSeams{
                .network = network,
                .clock = clock,
                .reports = reports,
                .pageViews = test::fakePageViews(),
                .showUsageError = [&usageErrors](const QString& message) { usageErrors << message; },
                .pages = {"http://time.test/", "http://search.test/more/", "http://calendar.test/calendar/calendar.htm"},
            },
            commandLine);
        program.start();
        // A program that never ends would hang the test; this ends it with
        // a code of its own.
        QTimer guard;
        // Ends with 99 after 10 seconds, so a hang fails the check below instead of blocking the
        // test.
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);

        // exec() returns the code the program ended the loop with.
        EXPECT_EQ(2, QCoreApplication::exec());
        // Exactly one refusal, naming the offending first argument.
        ASSERT_EQ(1, usageErrors.size());
        EXPECT_TRUE(usageErrors.front().contains(QString::fromStdString(commandLine.front())));
        // The window is never shown and no sync is started.
        EXPECT_FALSE(program.window().isVisible());
        EXPECT_EQ(0, network.calls) << "no sync for a refused command line";
    }
}

}  // namespace
}  // namespace netclock
