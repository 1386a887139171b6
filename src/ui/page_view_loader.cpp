#include "ui/page_view_loader.h"

#include "netclock_config.h"
#include "platform/process_rights.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QVBoxLayout>

#include <cstdio>

namespace netclock {
namespace {

// Stands where the web view would be and says why there is none.
class NoticePageView final : public PageView {
public:
    NoticePageView(const QString& notice, QWidget* parent) : PageView(parent)
    {
        auto* label = new QLabel(notice, this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setFrameShape(QFrame::StyledPanel);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
    }
    void setAddress(const QString&) override {}
};

PageView* makeNotice(const QString& notice, QWidget* parent)
{
    std::fprintf(stderr, "netclock: %s\n", notice.toLocal8Bit().constData());
    return new NoticePageView(notice, parent);
}

}  // namespace

bool webEngineMayStart()
{
    if (!runsAsRoot())
        return true;
    // The web engine refuses to run as root with its sandbox on; only an
    // explicit choice of the user turns it off.
    if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0)
        return true;
    return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
}

QString defaultPageViewModulePath()
{
    // QLibrary puts the system's prefix and suffix around the base name
    // (libNAME.so here).
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QLatin1String(NETCLOCK_PAGEVIEW_RELDIR) + QLatin1Char('/') +
                           QLatin1String(NETCLOCK_PAGEVIEW_MODULE));
}

PageViewFactory loadingPageViewFactory(const QString& modulePath)
{
    return [modulePath](QWidget* parent, const QString& address) -> PageView* {
        if (!webEngineMayStart()) {
            // The right to set the clock belongs to netclock-sync beside
            // this program (/usr/bin/netclock-sync when installed), never
            // to the window.
            const QString sync = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                 QLatin1String("/netclock-sync"));
            return makeNotice(QStringLiteral("以 root 身份运行时不显示网页：网页视图只在沙箱中运行。"
                                             "请以普通用户运行本程序，校对时间的权限可用 "
                                             "setcap cap_sys_time+ep ") +
                                  sync + QStringLiteral(" 授予 netclock-sync。"),
                              parent);
        }
        // The module stays loaded for the rest of the process: its widgets
        // live as long as the window.
        QLibrary module(modulePath);
        auto create = reinterpret_cast<CreatePageViewFunction>(module.resolve(kCreatePageViewSymbol));
        if (!create)
            return makeNotice(QStringLiteral("无法加载网页视图：") + module.errorString(), parent);
        return create(parent, address);
    };
}

}  // namespace netclock
