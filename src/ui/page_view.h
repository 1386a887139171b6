#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace netclock {

// The page view: shows the web page at an address. Nothing is read back.
class PageView : public QWidget {
public:
    using QWidget::QWidget;

    // Loads and shows the page at `address`, taken as it is. Returns at once.
    virtual void setAddress(const QString& address) = 0;
};

// Makes the page view as a child of `parent`, opening `address`.
using PageViewFactory = std::function<PageView*(QWidget* parent, const QString& address)>;

// The page view module exports this function, of type CreatePageViewFunction.
inline constexpr char kCreatePageViewSymbol[] = "netclock_create_page_view";
using CreatePageViewFunction = PageView* (*)(QWidget* parent, const QString& address);

}  // namespace netclock
