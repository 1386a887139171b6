/*
 * Checks the main window through its form-named children: each test finds a control by its form
 * name, drives it with QTest or by emitting its signals, and compares signal spies, widget state
 * or the page-view log with what the form prescribes. The fixture builds the window with a fake
 * page-view factory that writes into pageViewLog. The expected entries show that it logs "open"
 * plus the address when a view is made and "set" plus the address on each later navigation. The
 * window starts hidden, so checks on the unshown state come before a test's first show().
 */
#include "ui/main_window.h"

#include "fakes/fake_page_view.h"
#include "ui/form_names.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace netclock {
namespace {

// Only the order matters: entry 0 is the address the page view opens with, and the others are
// reached only by choosing them.
const PageList kPages = {
    "http://time.test/",
    "http://search.test/more/",
    "http://calendar.test/calendar/calendar.htm",
};

class MainWindowTest : public ::testing::Test {
protected:
    // pageViewLog is declared before window, so it is destroyed after the window and stays valid
    // for anything the fake does while the window is torn down.
    MainWindowTest() : window(kPages, test::fakePageViews(&pageViewLog)) {}

    // A missing control records a non-fatal failure naming the form name and returns null; callers
    // that go on to use the result check it with ASSERT_NE first.
    template <typename Widget>
    Widget* control(const char* formName)
    {
        auto* widget = window.findChild<Widget*>(QString::fromUtf8(formName));
        EXPECT_NE(nullptr, widget) << formName;
        return widget;
    }

    QComboBox* pageList() { return control<QComboBox>(form::kPageList); }

    QStringList pageViewLog;
    MainWindow window;
};

TEST_F(MainWindowTest, ControlsStandWhereTheFormPutsThemWithTheirStartTexts)
{
    struct Expected {
        const char* formName;
        QRect geometry;
        const char* text;  // UTF-8; nullptr where the control has no text of its own
    };
    // The rectangles are client-area coordinates from the form. The page view's text is nullptr
    // because its contents come from the factory, so only its place, name and state are checked.
    const Expected controls[] = {
        {form::kPageList, {8, 8, 504, 20}, ""},
        {form::kGetButton, {528, 8, 80, 24}, "获取网络时间"},
        {form::kNetworkLabel, {8, 40, 184, 16}, "网络时间"},
        {form::kLocalLabel, {256, 40, 120, 16}, "本机时间"},
        {form::kNetworkBox, {8, 56, 240, 24}, ""},
        {form::kLocalBox, {256, 56, 240, 24}, ""},
        {form::kCalibrateButton, {528, 56, 80, 24}, "校对本机时间"},
        {form::kPageView, {8, 88, 608, 240}, nullptr},
    };
    for (const Expected& c : controls) {
        SCOPED_TRACE(c.formName);
        auto* widget = control<QWidget>(c.formName);
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(c.geometry, widget->geometry());
        EXPECT_FALSE(widget->accessibleName().isEmpty());
        EXPECT_TRUE(widget->isEnabled());
        EXPECT_FALSE(widget->isHidden());
        if (!c.text)
            continue;
        const QString expected = QString::fromUtf8(c.text);
        // The cast picks how to read the text by class. The combo box is compared by currentText,
        // which is empty because no entry is chosen yet.
        if (auto* button = qobject_cast<QPushButton*>(widget))
            EXPECT_EQ(expected, button->text());
        else if (auto* label = qobject_cast<QLabel*>(widget))
            EXPECT_EQ(expected, label->text());
        else if (auto* box = qobject_cast<QLineEdit*>(widget))
            EXPECT_EQ(expected, box->text());
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            EXPECT_EQ(expected, combo->currentText());
        else
            ADD_FAILURE() << "unexpected kind of control";
    }
}

TEST_F(MainWindowTest, WindowIsCreatedHiddenWithoutTitleOrMenu)
{
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_EQ(nullptr, window.findChild<QMenuBar*>());
    // Without a window manager there is no frame: the client area takes the
    // whole outer size.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 631 by 359 are kOuterWidth and kOuterHeight; with no frame drawn, the frame geometry equals
    // the client geometry.
    EXPECT_EQ(QSize(631, 359), window.frameGeometry().size());
}

TEST_F(MainWindowTest, TimerIsIdleUntilGivenAPeriod)
{
    auto* clock = control<QTimer>(form::kTimer);
    ASSERT_NE(nullptr, clock);
    EXPECT_FALSE(clock->isActive());

    // The spy is attached before the period is set so that no tick is missed. wait() spins the
    // event loop, which the queued timerTicked needs in order to arrive.
    QSignalSpy ticks(&window, &MainWindow::timerTicked);
    window.setTimerPeriod(20);
    EXPECT_TRUE(clock->isActive());
    EXPECT_EQ(20, clock->interval());
    EXPECT_TRUE(ticks.wait(2000));
}

TEST_F(MainWindowTest, PageListHoldsTheThreePagesWithNothingChosen)
{
    QComboBox* list = pageList();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(3, list->count());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QString::fromStdString(kPages[static_cast<std::size_t>(i)]), list->itemText(i));
    // Nothing is chosen at start (index -1), even though the view opens entry 0's address when
    // shown.
    EXPECT_EQ(-1, list->currentIndex());
    EXPECT_TRUE(list->currentText().isEmpty());
}

TEST_F(MainWindowTest, PageViewOpensTheFirstPageWhenTheWindowIsFirstShown)
{
    EXPECT_TRUE(pageViewLog.isEmpty()) << "no web view may exist before the window shows";
    window.show();
    window.hide();
    window.show();
    // Only one "open" is logged: hiding and showing again does not call the factory a second time.
    EXPECT_EQ(QStringList{QStringLiteral("open http://time.test/")}, pageViewLog);
}

// The window system may show the window again while the page view is being
// made: a web view changes the kind of surface its window needs, and the
// window is then made anew. There is still one view, and the list drives it.
TEST(PageViewHost, ShownAgainWhileTheViewIsMadeMakesOneView)
{
    QStringList log;
    int made = 0;
    QWidget* window = nullptr;
    bool shownAgain = false;
    const PageViewFactory fakes = test::fakePageViews(&log, &made);
    // The wrapper hides and reshows the window from inside the first factory call, that is, in the
    // middle of the host's show handling. `made` counts the views the fake really makes, so a
    // reentrant second call would show up as 2.
    MainWindow mainWindow(kPages, [&](QWidget* parent, const QString& address) {
        if (!shownAgain) {
            shownAgain = true;
            window->hide();
            window->show();
        }
        return fakes(parent, address);
    });
    // The pointer is set after construction; the factory runs only on show, so it is never null
    // when used.
    window = &mainWindow;
    mainWindow.show();
    ASSERT_TRUE(shownAgain);
    EXPECT_EQ(1, made);
    // (The fake has no meta-object of its own, so it is told by its type.)
    const QList<QWidget*> widgets = mainWindow.findChildren<QWidget*>();
    EXPECT_EQ(1, std::count_if(widgets.begin(), widgets.end(), [](QWidget* widget) {
                  return dynamic_cast<test::FakePageView*>(widget) != nullptr;
              }));
    EXPECT_EQ(QStringList{QStringLiteral("open http://time.test/")}, log);

    auto* list = mainWindow.findChild<QComboBox*>(QString::fromUtf8(form::kPageList));
    ASSERT_NE(nullptr, list);
    log.clear();
    // setCurrentIndex alone emits no activated signal, so the test emits it. The window navigates
    // on activated, logging "set" with entry 1's address.
    list->setCurrentIndex(1);
    emit list->activated(1);
    EXPECT_EQ(QStringList{QStringLiteral("set http://search.test/more/")}, log);
}

TEST_F(MainWindowTest, ChoosingAPageFromTheListOpensItExactly)
{
    window.show();
    pageViewLog.clear();
    QComboBox* list = pageList();
    ASSERT_NE(nullptr, list);

    // The user picks entry 3, then entry 1 while entry 3 may still load.
    list->setCurrentIndex(2);
    emit list->activated(2);
    list->setCurrentIndex(0);
    emit list->activated(0);
    // Two choices in quick succession give two "set" entries in order; the second is not held back
    // while the first may still be loading.
    EXPECT_EQ((QStringList{QStringLiteral("set http://calendar.test/calendar/calendar.htm"),
                           QStringLiteral("set http://time.test/")}),
              pageViewLog);
}

TEST_F(MainWindowTest, ChoosingWithTheKeyboardNavigatesButTypedTextDoesNot)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pageViewLog.clear();
    QComboBox* list = pageList();
    ASSERT_NE(nullptr, list);
    list->setFocus();

    // The list accepts typing, but Return on typed text neither navigates nor adds an item.
    QTest::keyClicks(list, QStringLiteral("http://typed.test/"));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(pageViewLog.isEmpty()) << pageViewLog.join(u'\n').toStdString();
    EXPECT_EQ(3, list->count()) << "typed text must not join the list";

    // Key_Down changes the current entry and emits activated, so a keyboard choice navigates to
    // that entry's own text.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(1, pageViewLog.size());
    EXPECT_EQ(QStringLiteral("set ") + list->itemText(list->currentIndex()), pageViewLog.front());
}

TEST_F(MainWindowTest, TypingAnEntrysExactTextDoesNotNavigate)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QComboBox* list = pageList();
    ASSERT_NE(nullptr, list);
    // The two ways an edit ends, Return and focus leaving the field, are each checked with text
    // equal to an existing entry.
    for (const bool byEnter : {true, false}) {
        SCOPED_TRACE(byEnter ? "Enter" : "leaving the field");
        pageViewLog.clear();
        list->setFocus();
        list->clearEditText();
        QTest::keyClicks(list, list->itemText(1));
        if (byEnter)
            QTest::keyClick(list, Qt::Key_Return);
        else
            control<QPushButton>(form::kGetButton)->setFocus();
        // Delivers pending events such as the focus change before the log is read.
        QCoreApplication::processEvents();
        EXPECT_TRUE(pageViewLog.isEmpty()) << pageViewLog.join(u'\n').toStdString();
    }

    // A choice from the list afterwards navigates as ever.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(1, pageViewLog.size());
}

TEST_F(MainWindowTest, EscClosesTheWindow)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy closed(&window, &MainWindow::closed);
    // Focus is on a child button, showing that Esc reaches the window from a control.
    control<QPushButton>(form::kGetButton)->setFocus();
    QTest::keyClick(control<QPushButton>(form::kGetButton), Qt::Key_Escape);
    EXPECT_EQ(1, closed.count());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, ButtonsReportTheirClicks)
{
    QSignalSpy get(&window, &MainWindow::getNetworkTimeClicked);
    QSignalSpy calibrate(&window, &MainWindow::calibrateClicked);
    QTest::mouseClick(control<QPushButton>(form::kGetButton), Qt::LeftButton);
    EXPECT_EQ(1, get.count());
    EXPECT_EQ(0, calibrate.count());
    QTest::mouseClick(control<QPushButton>(form::kCalibrateButton), Qt::LeftButton);
    EXPECT_EQ(1, get.count());
    EXPECT_EQ(1, calibrate.count());
}

TEST_F(MainWindowTest, BoxesCarryGbkTexts)
{
    // The literal is split after each two-byte escape so the digit that follows is not read into
    // the hex escape: "\xEA3" would be a single escape.
    const Text date = "2012\xC4\xEA" "3\xD4\xC2" "4\xC8\xD5 12:34:56";  // 2012年3月4日 12:34:56
    window.setNetworkTimeText(date);
    EXPECT_EQ(QString::fromUtf8("2012年3月4日 12:34:56"), control<QLineEdit>(form::kNetworkBox)->text());
    // The getter returns the same GBK bytes that were set, so text survives a round trip through
    // the box.
    EXPECT_EQ(date, window.networkTimeText());
    window.setLocalTimeText(date);
    EXPECT_EQ(QString::fromUtf8("2012年3月4日 12:34:56"), control<QLineEdit>(form::kLocalBox)->text());
}

TEST_F(MainWindowTest, WindowIconOffersEveryIconSize)
{
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    // availableSizes lists the pixmap sizes the icon holds; each of the four square sizes must be
    // among them.
    for (int side : {16, 24, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

}  // namespace
}  // namespace netclock
