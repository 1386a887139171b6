// The page view module: the only part of the program that links the web
// engine. Loaded on demand by the page view loader.
#include "ui/page_view.h"

#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace netclock {
namespace {

class WebPageView final : public PageView {
public:
    WebPageView(const QString& address, QWidget* parent) : PageView(parent), m_view(new QWebEngineView(this))
    {
        m_view->setObjectName(QStringLiteral("webView"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        setAddress(address);
    }

    void setAddress(const QString& address) override { m_view->setUrl(QUrl(address)); }

private:
    QWebEngineView* m_view;
};

}  // namespace
}  // namespace netclock

extern "C" Q_DECL_EXPORT netclock::PageView* netclock_create_page_view(QWidget* parent, const QString& address)
{
    return new netclock::WebPageView(address, parent);
}
