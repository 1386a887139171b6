/*
 * Runs the Application on fakes and checks what a user or the system would see. The fixture builds
 * it with a fake network clock that logs calls into networkEvents, a fake clock, a report box that
 * records shown texts, page views that count how many are made, and a usage-error hook that
 * collects messages. start() runs start() and then spins the event loop until the queued created
 * event has visibly acted. The tests cover the run mode chosen by the first argument, the GBK
 * conversion of arguments, both buttons, a pass still waiting on the network, timer ticks, and
 * report boxes that nobody closes.
 */
#include "app/application.h"

#include "ui/form_names.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_page_view.h"
#include "fakes/fake_report_box.h"
#include "support/gbk.h"
#include "support/open_boxes.h"
#include "ui/report_message_box.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace netclock {
namespace {

using test::gbk;
using test::openBoxes;

const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});

// The program on fakes: no network, no clock, no disk, no blocking boxes.
class ApplicationTest : public ::testing::Test {
protected:
    // The report box is a parameter so that the last test can pass a real ReportMessageBox instead
    // of the recording fake.
    std::unique_ptr<Application> makeApplication(std::vector<std::string> commandLine, ReportBox& reportBox)
    {
        return std::make_unique<Application>(
            ApplicationSeams{
                .network = network,
                .clock = clock,
                .reports = reportBox,
                .pageViews = test::fakePageViews(nullptr, &pageViewsMade),
                .showUsageError = [this](const QString& message) { usageErrors << message; },
                .pages = {"http://time.test/", "http://search.test/more/", "http://calendar.test/calendar/calendar.htm"},
            },
            std::move(commandLine));
    }

    // Starts the program and lets its created event run.
    Application& start(std::vector<std::string> commandLine)
    {
        program = makeApplication(std::move(commandLine), reports);
        program->start();
        // qWaitFor spins the event loop, which is what lets the zero-delay created event run at
        // all.
        EXPECT_TRUE(QTest::qWaitFor([&] { return created(); }));
        return *program;
    }

    // Each of onCreated's three outcomes counts: arguments filled, window shown, or a usage error.
    // With an empty command line the argument list stays empty, so only the visible window tells
    // that the event has run.
    bool created() const { return program && (!program->arguments().items().empty() || program->window().isVisible() || !usageErrors.isEmpty()); }

    // The timer is looked up by its form name among the window's children.
    QTimer* timer() { return program->window().findChild<QTimer*>(QString::fromUtf8(form::kTimer)); }
    QString box(const char* formName)
    {
        return program->window().findChild<QLineEdit*>(QString::fromUtf8(formName))->text();
    }

    // A pass of each kind asks the network clock once.
    std::size_t networkCalls() const { return static_cast<std::size_t>(network.calls); }

    std::vector<std::string> events;
    std::vector<std::string> networkEvents;
    test::FakeAsyncNetworkClock network{networkEvents};
    test::FakeClock clock;
    test::FakeReportBox reports{events};
    QStringList usageErrors;
    int pageViewsMade = 0;
    // Declared last, so it is destroyed first, before the fakes the Application holds references
    // to.
    std::unique_ptr<Application> program;
};

TEST_F(ApplicationTest, RunModeFollowsTheFirstArgument)
{
    struct Case {
        const char* name;
        std::vector<std::string> commandLine;
        bool windowShown;
        bool background;
        bool usageError;
    };
    const Case cases[] = {
        {"no argument", {}, true, false, false},
        {"switch", {"-autosettime"}, false, true, false},
        {"switch and more", {"-autosettime", "--verbose", "x"}, false, true, false},
        {"capitals", {"-AutoSetTime"}, false, false, true},
        {"trailing blank", {"-autosettime "}, false, false, true},
        {"no dash", {"autosettime"}, false, false, true},
        {"switch second", {"-x", "-autosettime"}, false, false, true},
        {"empty argument", {""}, false, false, true},
    };
    // Each case resets every fake and counter; assigning a new Application to program destroys the
    // one from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        networkEvents.clear();
        network.calls = 0;
        reports.shown.clear();
        usageErrors.clear();
        pageViewsMade = 0;
        program = makeApplication(c.commandLine, reports);
        program->start();
        // Still before any event loop run, so the queued created event has not filled the list
        // yet.
        EXPECT_TRUE(program->arguments().items().empty()) << "filled only by the created event";
        // For an empty command line the count is 0 from the start, so the wait also needs the
        // shown window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return program->arguments().count() == c.commandLine.size() &&
                                           (c.commandLine.size() > 0 || program->window().isVisible()); }));
        // Lets whatever the created event queued run before the checks.
        QCoreApplication::processEvents();

        EXPECT_EQ(c.windowShown, program->window().isVisible());
        EXPECT_EQ(c.windowShown ? 1 : 0, pageViewsMade) << "the web view is made only for a shown window";
        EXPECT_EQ(c.background, timer()->isActive());
        if (c.background) {
            // 1800000 ms is 30 minutes.
            EXPECT_EQ(1800000, timer()->interval());
        }
        EXPECT_EQ(c.background ? 1u : 0u, networkCalls()) << "only background mode fetches at start";
        EXPECT_EQ(c.background ? 1u : 0u, reports.shown.size());
        ASSERT_EQ(c.usageError ? 1 : 0, usageErrors.size());
        if (c.usageError) {
            // The message quotes the rejected first argument and also names the switch that would
            // be accepted.
            EXPECT_TRUE(usageErrors.front().contains(QString::fromStdString(c.commandLine.front())));
            EXPECT_TRUE(usageErrors.front().contains(QStringLiteral("-autosettime")));
        }
    }
}

TEST_F(ApplicationTest, ArgumentsBecomeGbkTexts)
{
    // Under a UTF-8 locale these bytes decode to 中文, which then has to come out as GBK.
    start({"\xE4\xB8\xAD\xE6\x96\x87", "-autosettime"});  // 中文 in UTF-8
    ASSERT_EQ(2u, program->arguments().count());
    EXPECT_EQ(gbk("中文"), program->arguments().first());
    ASSERT_EQ(1, usageErrors.size());
    // 中文 is not the switch, so it is quoted in the usage error.
    EXPECT_TRUE(usageErrors.front().contains(QString::fromUtf8("“中文”")));
}

TEST_F(ApplicationTest, ButtonsRunTheirPassesWithoutABox)
{
    // The outcome refuses to set the clock, so the calibrate pass below must leave the local time
    // as it was.
    network.outcome = {"time.test", kPageTime, false, "refused"};
    start({});
    ASSERT_TRUE(program->window().isVisible());
    EXPECT_TRUE(networkEvents.empty()) << "nothing is fetched at start";

    QTest::mouseClick(program->window().findChild<QPushButton*>(QString::fromUtf8(form::kGetButton)), Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{"read network time"}, networkEvents);
    EXPECT_EQ(QString::fromUtf8("2012年3月4日 12:34:56"), box(form::kNetworkBox));
    EXPECT_EQ(QString::fromUtf8("2012年3月4日 12:00:00"), box(form::kLocalBox));

    QTest::mouseClick(program->window().findChild<QPushButton*>(QString::fromUtf8(form::kCalibrateButton)), Qt::LeftButton);
    EXPECT_EQ((std::vector<std::string>{"read network time", "read network time and set clock"}), networkEvents);
    EXPECT_EQ(QString::fromUtf8("2012年3月4日 12:00:00"), box(form::kLocalBox)) << "the refused clock is unchanged";
    EXPECT_TRUE(reports.shown.empty()) << "neither button shows a box";
    EXPECT_FALSE(timer()->isActive());
}

TEST_F(ApplicationTest, WhileAPassWaitsTheWindowGoesOnAndNoSecondPassStarts)
{
    // The fake holds the request until network.answer() is called, so the pass stays waiting.
    network.answerAtOnce = false;
    network.outcome = {"time.test", kPageTime, false, "refused"};
    start({});
    auto* get = program->window().findChild<QPushButton*>(QString::fromUtf8(form::kGetButton));
    auto* calibrate = program->window().findChild<QPushButton*>(QString::fromUtf8(form::kCalibrateButton));

    // Focused first so the test can check that the focus comes back to this button after the pass.
    get->setFocus();
    QTest::mouseClick(get, Qt::LeftButton);
    ASSERT_TRUE(network.waiting());
    EXPECT_FALSE(get->isEnabled());
    EXPECT_FALSE(calibrate->isEnabled());
    ASSERT_NE(nullptr, QApplication::overrideCursor());
    EXPECT_EQ(Qt::WaitCursor, QApplication::overrideCursor()->shape());
    EXPECT_EQ(QString::fromUtf8("2012年3月4日 12:00:00"), box(form::kLocalBox)) << "the local time is shown at once";

    // The event loop runs meanwhile; clicks that still reach the window
    // start nothing.
    bool ticked = false;
    // Proves the event loop keeps running while the pass waits.
    QTimer::singleShot(10, [&ticked] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&ticked] { return ticked; }, 5000));
    QTest::mouseClick(calibrate, Qt::LeftButton);
    // Emitting the signals directly gets past the disabled buttons, so this checks that the
    // program itself refuses a second pass.
    emit program->window().getNetworkTimeClicked();
    emit program->window().calibrateClicked();
    EXPECT_EQ(1u, networkCalls());

    // The checks below follow at once, with no wait for the event loop.
    network.answer();
    EXPECT_EQ(QString::fromUtf8("2012年3月4日 12:34:56"), box(form::kNetworkBox));
    EXPECT_TRUE(get->isEnabled());
    EXPECT_TRUE(calibrate->isEnabled());
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
    EXPECT_EQ(get, program->window().focusWidget()) << "the focus is back on the button";
    QTest::mouseClick(calibrate, Qt::LeftButton);
    EXPECT_EQ(2u, networkCalls());
}

TEST_F(ApplicationTest, TimerTickRunsABackgroundPass)
{
    // This outcome sets the clock and carries an empty message.
    network.outcome = {"time.test", kPageTime, true, ""};
    start({"-autosettime"});
    // Background mode runs one pass at start and reports it.
    ASSERT_EQ(1u, reports.shown.size());
    // Ticks are driven directly rather than waited for for 30 minutes.
    emit program->window().timerTicked();
    ASSERT_EQ(2u, reports.shown.size());
    EXPECT_EQ(gbk("取网络时间成功\r\n设置成功"), reports.shown.back());
    EXPECT_FALSE(program->window().isVisible());
    EXPECT_EQ(2u, networkCalls());
}

TEST_F(ApplicationTest, TicksWhileABoxIsOpenKeepSyncingIntoThatOneBox)
{
    // Nobody closes the boxes: every tick must still run its pass, and the
    // screen must never hold more than one box, nor the stack more than one
    // box's event loop. The timer is sped up from 30 minutes to 10 ms.
    network.outcome = {"time.test", kPageTime, true, ""};
    // A real box, so boxes really open and openBoxes() can see them.
    ReportMessageBox realBoxes;
    program = makeApplication({"-autosettime"}, realBoxes);

    int mostBoxes = 0;
    std::size_t passesWithStartUpBoxOpen = 0;
    std::size_t passesWithTickBoxOpen = 0;
    QString lastText;
    bool done = false;
    int stage = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer driver;
    // Polled every 5 ms, it tracks the most boxes ever open and moves through stages 0 to 4, each
    // one waiting for its condition.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        const QList<QMessageBox*> boxes = openBoxes();
        mostBoxes = std::max(mostBoxes, int(boxes.size()));
        // After 15 s the guard closes everything and stops; the wait below allows 20 s, so the
        // guard always fires first.
        if (elapsed.elapsed() > 15000 && !done) {
            // Stuck: close what is open so that the test ends and fails.
            timer()->stop();
            for (QMessageBox* box : boxes)
                box->buttons().front()->click();
            done = true;
            return;
        }
        switch (stage) {
        case 0:  // the start-up box is open: speed up the timer
            if (boxes.size() == 1) {
                timer()->start(10);
                passesWithStartUpBoxOpen = networkCalls();
                stage = 1;
            }
            break;
        case 1:  // several ticks pass while the start-up box stays open
            if (networkCalls() >= passesWithStartUpBoxOpen + 5) {
                passesWithStartUpBoxOpen = networkCalls() - passesWithStartUpBoxOpen;
                // Read after several ticks: their reports must have replaced the start-up text in
                // that same box.
                lastText = boxes.value(0) ? boxes.front()->text() : QString();
                boxes.front()->buttons().front()->click();
                stage = 2;
            }
            break;
        case 2:  // the next tick opens its own box; ticks go on under it
            // One box again: the next tick's own report box, with no second box stacked on top.
            if (boxes.size() == 1) {
                passesWithTickBoxOpen = networkCalls();
                stage = 3;
            }
            break;
        case 3:
            if (networkCalls() >= passesWithTickBoxOpen + 5) {
                passesWithTickBoxOpen = networkCalls() - passesWithTickBoxOpen;
                timer()->stop();
                boxes.front()->buttons().front()->click();
                done = true;
                stage = 4;
            }
            break;
        }
    });
    // Started before the program so it is already polling when the start-up box opens.
    driver.start(5);
    program->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_EQ(4, stage) << "the ticks stopped coming";
    driver.stop();

    EXPECT_GE(passesWithStartUpBoxOpen, 5u);
    EXPECT_GE(passesWithTickBoxOpen, 5u);
    // No poll ever saw two boxes at once.
    EXPECT_EQ(1, mostBoxes);
    EXPECT_EQ(QString::fromUtf8("取网络时间成功\r\n设置成功"), lastText)
        << "a tick's report replaces the start-up text";
    // Boxes close through the event loop, so this waits until none is left for the next test.
    EXPECT_TRUE(QTest::qWaitFor([] { return openBoxes().isEmpty(); }));
}

}  // namespace
}  // namespace netclock
