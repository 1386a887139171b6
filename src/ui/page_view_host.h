#pragma once

#include "ui/page_view.h"

#include <QWidget>

namespace netclock {

// The page view's place in the main window. The view itself (and with it
// the web engine) is made only when the window is first shown, so a window
// that is never shown, as in background mode, never loads the web engine.
class PageViewHost : public QWidget {
    Q_OBJECT
public:
    PageViewHost(PageViewFactory factory, const QString& initialAddress, QWidget* parent = nullptr);

    // Opens `address` in the view; before the view exists, it becomes the
    // address the view opens with.
    void setAddress(const QString& address);

protected:
    void showEvent(QShowEvent* event) override;

private:
    PageViewFactory m_factory;
    QString m_address;
    PageView* m_view = nullptr;
    bool m_viewMade = false;
};

}  // namespace netclock
