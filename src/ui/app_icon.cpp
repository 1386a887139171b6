#include "ui/app_icon.h"

// The icon is a resource of this static library; make sure it is linked in
// and registered. Must stand outside any namespace.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace netclock {

QIcon appIcon()
{
    initUiResources();
    return QIcon(QStringLiteral(":/netclock/netclock.ico"));
}

}  // namespace netclock
