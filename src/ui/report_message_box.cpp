#include "ui/report_message_box.h"

#include "platform/gbk_codec.h"

#include <QMessageBox>

namespace netclock {

ReportMessageBox::ReportMessageBox(QString title, QWidget* owner) : m_title(std::move(title)), m_owner(owner) {}

void ReportMessageBox::show(const Text& message)
{
    if (m_open) {
        m_open->setText(fromGbk(message));
        return;
    }
    QMessageBox box(QMessageBox::Information, m_title, fromGbk(message), QMessageBox::Ok, m_owner);
    box.setObjectName(QStringLiteral("reportBox"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_open = &box;
    box.exec();
}

}  // namespace netclock
