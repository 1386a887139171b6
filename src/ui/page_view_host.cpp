#include "ui/page_view_host.h"

#include <QVBoxLayout>

namespace netclock {

PageViewHost::PageViewHost(PageViewFactory factory, const QString& initialAddress, QWidget* parent)
    : QWidget(parent), m_factory(std::move(factory)), m_address(initialAddress)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void PageViewHost::setAddress(const QString& address)
{
    m_address = address;
    if (m_view)
        m_view->setAddress(address);
}

void PageViewHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_viewMade || !m_factory)
        return;
    // Marked before it is made: making a web view can show the window anew
    // (its surface changes for the web engine), and that show must not make
    // a second view.
    m_viewMade = true;
    m_view = m_factory(this, m_address);
    if (m_view) {
        layout()->addWidget(m_view);
        m_view->show();
    }
}

}  // namespace netclock
