#include "app/caller_settings.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(CallerSettingsTest, KeepsWhereToDrawAndHowToSpeakDropsWhatLoadsCodeOrChoosesTheTime)
{
    const std::vector<std::string> kept = {
        "DISPLAY=:0",
        "XAUTHORITY=/home/alice/.Xauthority",
        "WAYLAND_DISPLAY=wayland-0",
        "XDG_RUNTIME_DIR=/run/user/1000",
        "XDG_SESSION_TYPE=x11",
        "HOME=/home/alice",
        "USER=alice",
        "LOGNAME=alice",
        "LANG=zh_CN.GBK",
        "LANGUAGE=zh_CN:zh",
        "LC_ALL=zh_CN.UTF-8",
        "LC_TIME=zh_CN.UTF-8",
        "QT_SCALE_FACTOR=1.5",
        "QT_SCREEN_SCALE_FACTORS=1;2",
        "QT_ENABLE_HIGHDPI_SCALING=1",
        "QT_FONT_DPI=120",
        "QT_IM_MODULE=fcitx",
        "XMODIFIERS=@im=fcitx",
        "QT_ACCESSIBILITY=1",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
        "DISPLAY=",  // empty values are values
    };
    const std::vector<std::string> dropped = {
        // Code loaded from a directory of the caller's choosing.
        "QT_PLUGIN_PATH=/tmp/plugins",
        "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/plugins",
        "QT_QPA_PLATFORM=xcb:plugin-path=/tmp",
        "QT_QPA_PLATFORMTHEME=gtk3",
        "QT_STYLE_OVERRIDE=probe",
        "QT_QPA_GENERIC_PLUGINS=evdevmouse",
        "QTWEBENGINEPROCESS_PATH=/tmp/process",
        "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox",
        "QTWEBENGINE_DISABLE_SANDBOX=1",
        "GIO_EXTRA_MODULES=/tmp/gio",
        "GTK_MODULES=probe",
        "LD_PRELOAD=/tmp/probe.so",
        "LD_LIBRARY_PATH=/tmp",
        // The page the clock is set from, and the zone it is read in.
        "http_proxy=http://127.0.0.1:8080",
        "HTTP_PROXY=http://127.0.0.1:8080",
        "all_proxy=http://127.0.0.1:8080",
        "ALL_PROXY=http://127.0.0.1:8080",
        "no_proxy=",
        "TZ=Pacific/Kiritimati",
        "TZDIR=/tmp/zones",
        // Others, and the look-alikes of kept names.
        "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/tmp/probe",
        "PATH=/tmp:/usr/bin",
        "DISPLAY_HELPER=1",
        "XDISPLAY=:0",
        "LC_=x",
        "display=:0",
        "DISPLAY",  // no value at all
        "=:0",
        "",
    };
    std::vector<std::string> all;
    for (std::size_t i = 0; i < std::max(kept.size(), dropped.size()); ++i) {
        if (i < dropped.size())
            all.push_back(dropped[i]);
        if (i < kept.size())
            all.push_back(kept[i]);
    }
    EXPECT_EQ(callerSettingsToKeep(all), kept);
}

// The tests are started by a process holding every right it passes on:
// nothing was gained at exec.
TEST(CallerSettingsTest, AProcessStartedWithTheRightsOfItsCallerGainedNone)
{
    EXPECT_FALSE(startedWithGainedRights());
}

}  // namespace
}  // namespace netclock
