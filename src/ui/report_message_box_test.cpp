/*
 * Tests ReportMessageBox by scheduling a step before calling show. The step runs inside the box's
 * modal loop, inspects the open boxes, and clicks the only button so that exec returns.
 */
#include "ui/report_message_box.h"

#include "support/gbk.h"
#include "support/open_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace netclock {
namespace {

using test::gbk;
using test::openBoxes;

// Runs `step` once the event loop runs (inside the box's own loop).
void soon(std::function<void()> step)
{
    // The 20 ms delay means the step fires only once show's modal loop is running.
    QTimer::singleShot(20, qApp, std::move(step));
}

TEST(ReportMessageBox, ShowsTheReportAndWaitsForOk)
{
    ReportMessageBox reports;
    QString seen;
    QString button;
    bool modal = false;
    soon([&] {
        const QList<QMessageBox*> boxes = openBoxes();
        ASSERT_EQ(1, boxes.size());
        seen = boxes.front()->text();
        modal = boxes.front()->isModal();
        ASSERT_EQ(1, boxes.front()->buttons().size());
        button = boxes.front()->buttons().front()->text();
        boxes.front()->buttons().front()->click();
    });
    // Blocks until the scheduled step clicks the button.
    reports.show(gbk("取网络时间成功\r\n设置成功"));
    EXPECT_EQ(QString::fromUtf8("取网络时间成功\r\n设置成功"), seen);
    EXPECT_TRUE(modal);
    EXPECT_EQ(QString::fromUtf8("确定"), button);
    // After show returns, the box is destroyed and none remain.
    EXPECT_TRUE(openBoxes().isEmpty());
}

TEST(ReportMessageBox, ALaterReportReplacesTheOpenOneInsteadOfStacking)
{
    ReportMessageBox reports;
    int boxesWhileOpen = -1;
    QString textWhileOpen;
    soon([&] {
        // Each of these returns at once: the box is already open.
        reports.show(gbk("第二次"));
        reports.show(gbk("第三次"));
        // Counted after both nested calls: still one box, carrying the last text.
        boxesWhileOpen = int(openBoxes().size());
        textWhileOpen = openBoxes().value(0) ? openBoxes().front()->text() : QString();
        if (!openBoxes().isEmpty())
            openBoxes().front()->buttons().front()->click();
    });
    reports.show(gbk("第一次"));
    EXPECT_EQ(1, boxesWhileOpen);
    EXPECT_EQ(QString::fromUtf8("第三次"), textWhileOpen);

    // Once closed, the next report opens a box again.
    bool reopened = false;
    // Checks that m_open was cleared when the first box closed, so a new box opens.
    soon([&] {
        reopened = openBoxes().size() == 1;
        if (!openBoxes().isEmpty())
            openBoxes().front()->buttons().front()->click();
    });
    reports.show(gbk("第四次"));
    EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace netclock
