#pragma once

#include "core/page_list.h"
#include "core/window_program.h"
#include "ui/page_view.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace netclock {

class PageViewHost;

// The program's only window: the page list with 获取网络时间 beside it, the
// network-time and local-time boxes with 校对本机时间 beside them, the page
// view below, and the timer 时钟1. Created hidden. Each control carries its
// form name as object name (组合框1, 按钮2, 标签1, 标签2, 编辑框1, 编辑框2,
// 按钮1, 超文本浏览框1, 时钟1).
class MainWindow final : public QWidget, public ProgramWindow {
    Q_OBJECT
public:
    // Outer size, frame and title bar included where a window manager draws
    // them, and designed position, in pixels.
    static constexpr int kOuterWidth = 631;
    static constexpr int kOuterHeight = 359;
    static constexpr int kDesignedLeft = 50;
    static constexpr int kDesignedTop = 50;

    // `pageViewFactory` makes the page view when the window is first shown.
    MainWindow(const PageList& pages, PageViewFactory pageViewFactory, QWidget* parent = nullptr);
    ~MainWindow() override;

    // TimeBoxes
    Text networkTimeText() const override;
    void setNetworkTimeText(const Text& text) override;
    void setLocalTimeText(const Text& text) override;

    // BackgroundWindow
    void hideWindow() override;
    void showWindow() override;
    void setTimerPeriod(int milliseconds) override;

    // BusyIndicator: while a pass runs, both buttons are disabled and the
    // wait cursor shows over the program's windows.
    void setBusy(bool busy) override;

signals:
    void getNetworkTimeClicked();  // 按钮2
    void calibrateClicked();       // 按钮1
    // A tick of 时钟1. Delivered queued, after the timer's own handling has
    // ended, so that a handler waiting in a modal box does not hold back
    // later ticks.
    void timerTicked();
    // The window was asked to close (its close button, Alt+F4, Esc).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the window, as in a dialog.
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void navigateToSelection();
    void fitOuterSize();

    QComboBox* m_pageList;
    QPushButton* m_getButton;
    QLabel* m_networkLabel;
    QLabel* m_localLabel;
    QLineEdit* m_networkBox;
    QLineEdit* m_localBox;
    QPushButton* m_calibrateButton;
    PageViewHost* m_pageView;
    QTimer* m_timer;
    QSize m_appliedFrame{-1, -1};
    bool m_busy = false;
    QPointer<QWidget> m_focusBeforeBusy;
};

}  // namespace netclock
