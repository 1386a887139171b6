/*
 * Builds the program's message boxes: setUpOkBox gives a box the shared title, plain selectable
 * text and a single relabelled Ok button, and showErrorBox runs such a box modally with the
 * critical icon.
 */
#include "ui/message_boxes.h"

#include <QPushButton>

namespace netclock {

QString messageBoxTitle()
{
    return QStringLiteral("网络校时");
}

void setUpOkBox(QMessageBox& box, QMessageBox::Icon icon, const QString& text)
{
    box.setIcon(icon);
    box.setWindowTitle(messageBoxTitle());
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
}

void showErrorBox(const QString& text)
{
    QMessageBox box;
    setUpOkBox(box, QMessageBox::Critical, text);
    box.exec();
}

}  // namespace netclock
