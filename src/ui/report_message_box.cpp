/*
 * Runs one modal report box at a time; m_open guards the stack box and becomes null once exec
 * returns and the box is destroyed.
 */
#include "ui/report_message_box.h"

#include "ui/gbk_codec.h"
#include "ui/message_boxes.h"

namespace netclock {

void ReportMessageBox::show(const Text& message)
{
    // A call made from inside the open box's event loop only retexts it and returns at once.
    if (m_open) {
        m_open->setText(fromGbk(message));
        return;
    }
    QMessageBox box;
    box.setObjectName(QStringLiteral("reportBox"));
    setUpOkBox(box, QMessageBox::Information, fromGbk(message));
    m_open = &box;
    box.exec();
}

}  // namespace netclock
