#pragma once

#include <QMessageBox>
#include <QString>

namespace netclock {

// The title of the program's message boxes.
QString messageBoxTitle();

// Sets up a box with a single OK button worded in Chinese.
void setUpOkBox(QMessageBox& box, QMessageBox::Icon icon, const QString& text);

// Shows an error in a modal box and returns when the user has closed it.
void showErrorBox(const QString& text);

}  // namespace netclock
