#include "ui/main_window.h"

#include "ui/form_names.h"

#include "ui/gbk_codec.h"
#include "ui/app_icon.h"
#include "ui/page_view_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace netclock {
namespace {

template <typename Widget>
Widget* place(Widget* widget, const char* formName, const QString& accessibleName, int left, int top,
              int width, int height)
{
    widget->setObjectName(QString::fromUtf8(formName));
    widget->setAccessibleName(accessibleName);
    widget->setGeometry(left, top, width, height);
    return widget;
}

}  // namespace

MainWindow::MainWindow(const PageList& pages, PageViewFactory pageViewFactory, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString());
    setWindowIcon(appIcon());
    setAccessibleName(QStringLiteral("网络校时"));

    m_pageList = place(new QComboBox(this), form::kPageList, QStringLiteral("网页列表"), 8, 8, 504, 20);
    // Editable, so the address can be read and copied, but only a choice
    // from the list navigates: typed text is neither inserted nor followed.
    m_pageList->setEditable(true);
    m_pageList->setInsertPolicy(QComboBox::NoInsert);
    m_pageList->setCompleter(nullptr);
    for (const Text& page : pages)
        m_pageList->addItem(fromGbk(page));
    m_pageList->setCurrentIndex(-1);
    m_pageList->clearEditText();

    m_getButton = place(new QPushButton(QStringLiteral("获取网络时间"), this), form::kGetButton,
                        QStringLiteral("获取网络时间"), 528, 8, 80, 24);
    m_networkLabel =
        place(new QLabel(QStringLiteral("网络时间"), this), form::kNetworkLabel, QStringLiteral("网络时间"), 8, 40, 184, 16);
    m_localLabel =
        place(new QLabel(QStringLiteral("本机时间"), this), form::kLocalLabel, QStringLiteral("本机时间"), 256, 40, 120, 16);
    m_networkBox = place(new QLineEdit(this), form::kNetworkBox, QStringLiteral("网络时间"), 8, 56, 240, 24);
    m_localBox = place(new QLineEdit(this), form::kLocalBox, QStringLiteral("本机时间"), 256, 56, 240, 24);
    // The boxes show times; the clock is only ever set from what a pass
    // wrote, so typing into them would mean nothing.
    m_networkBox->setReadOnly(true);
    m_localBox->setReadOnly(true);
    m_networkLabel->setBuddy(m_networkBox);
    m_localLabel->setBuddy(m_localBox);
    m_calibrateButton = place(new QPushButton(QStringLiteral("校对本机时间"), this), form::kCalibrateButton,
                              QStringLiteral("校对本机时间"), 528, 56, 80, 24);

    m_pageView = place(new PageViewHost(std::move(pageViewFactory), fromGbk(pages.front()), this),
                       form::kPageView, QStringLiteral("网页"), 8, 88, 608, 240);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QString::fromUtf8(form::kTimer));

    setTabOrder(m_getButton, m_calibrateButton);
    setTabOrder(m_calibrateButton, m_pageList);
    setTabOrder(m_pageList, m_networkBox);
    setTabOrder(m_networkBox, m_localBox);
    m_getButton->setFocus();

    connect(m_getButton, &QPushButton::clicked, this, &MainWindow::getNetworkTimeClicked);
    connect(m_calibrateButton, &QPushButton::clicked, this, &MainWindow::calibrateClicked);
    connect(m_pageList, &QComboBox::activated, this, &MainWindow::navigateToSelection);
    connect(m_timer, &QTimer::timeout, this, &MainWindow::timerTicked, Qt::QueuedConnection);

    move(kDesignedLeft, kDesignedTop);
    setFixedSize(kOuterWidth, kOuterHeight);
}

MainWindow::~MainWindow()
{
    setBusy(false);  // the wait cursor goes with the window
}

Text MainWindow::networkTimeText() const
{
    return toGbk(m_networkBox->text());
}

void MainWindow::setNetworkTimeText(const Text& text)
{
    m_networkBox->setText(fromGbk(text));
}

void MainWindow::setLocalTimeText(const Text& text)
{
    m_localBox->setText(fromGbk(text));
}

void MainWindow::hideWindow()
{
    hide();
}

void MainWindow::showWindow()
{
    show();
}

void MainWindow::setTimerPeriod(int milliseconds)
{
    m_timer->start(milliseconds);
}

void MainWindow::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Disabling the button that has the focus moves the focus on; it comes
    // back once the pass is over, so that Enter runs the same pass again.
    if (busy)
        m_focusBeforeBusy = focusWidget();
    m_getButton->setEnabled(!busy);
    m_calibrateButton->setEnabled(!busy);
    if (!busy && m_focusBeforeBusy) {
        m_focusBeforeBusy->setFocus();
        m_focusBeforeBusy = nullptr;
    }
    if (busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::navigateToSelection()
{
    // An editable combo box also reports text typed into its field, once
    // it matches an entry, as a choice (on Enter, or when the field loses
    // the focus). Only a choice from the list navigates: it puts the
    // entry's text into the field itself, which leaves the field unmodified.
    if (m_pageList->lineEdit() && m_pageList->lineEdit()->isModified())
        return;
    m_pageView->setAddress(m_pageList->currentText());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The frame is known only once a window manager has framed the window,
    // which shows as a move; keep the outer size at its design then.
    if (event->type() == QEvent::Show || event->type() == QEvent::Move)
        fitOuterSize();
    return handled;
}

void MainWindow::fitOuterSize()
{
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame == m_appliedFrame)
        return;
    m_appliedFrame = frame;
    setFixedSize(kOuterWidth - frame.width(), kOuterHeight - frame.height());
}

}  // namespace netclock
