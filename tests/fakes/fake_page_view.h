#pragma once

#include "ui/page_view.h"

#include <QStringList>

namespace netclock::test {

// A page view that shows nothing. With a `log` it records the address it
// opens with ("open ADDRESS") and each address it is given later ("set
// ADDRESS").
class FakePageView final : public PageView {
public:
    FakePageView(QWidget* parent, const QString& address = {}, QStringList* log = nullptr)
        : PageView(parent), m_log(log)
    {
        if (m_log)
            *m_log << QStringLiteral("open ") + address;
    }

    void setAddress(const QString& address) override
    {
        if (m_log)
            *m_log << QStringLiteral("set ") + address;
    }

private:
    QStringList* m_log;
};

// Makes fake page views, recording into `log` and counting them in `made`
// where those are given.
inline PageViewFactory fakePageViews(QStringList* log = nullptr, int* made = nullptr)
{
    return [log, made](QWidget* parent, const QString& address) {
        if (made)
            ++*made;
        return new FakePageView(parent, address, log);
    };
}

}  // namespace netclock::test
