// A style plugin that says on stderr that it was loaded. The end-to-end
// tests offer it to netclock through QT_PLUGIN_PATH and -style: a program
// holding a right its caller lacks must never load it.

#include <QCommonStyle>
#include <QStylePlugin>

#include <cstdio>

namespace {

// Runs when the library is loaded, before Qt asks it for anything.
[[gnu::constructor]] void sayLoaded()
{
    std::fputs("probe style plugin loaded\n", stderr);
}

}  // namespace

class ProbeStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "probe_plugin.json")

public:
    QStyle* create(const QString&) override { return new QCommonStyle; }
};

#include "probe_style_plugin.moc"
