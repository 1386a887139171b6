// A platform plugin in name only: it says on stderr that it was loaded and
// offers no platform, so a program that loads it ends there. The end-to-end
// tests offer it to netclock with -platformpluginpath and -platform: a
// program holding a right its caller lacks must never load it.

#include <QObject>

#include <cstdio>

namespace {

[[gnu::constructor]] void sayLoaded()
{
    std::fputs("probe platform plugin loaded\n", stderr);
}

}  // namespace

class ProbePlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "probe_plugin.json")
};

#include "probe_platform_plugin.moc"
