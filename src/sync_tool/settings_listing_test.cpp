// --settings: every setting in use, under the file that gave it, in a form
// netclock reads back.
#include "sync_tool/settings_listing.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

// The main file's name is a prefix of its drop-ins' paths, and "10-site" sorts before "50-rack",
// so sorting by name gives the reading order main, early, late.
constexpr char kMain[] = "/etc/netclock/netclock.conf";
constexpr char kEarly[] = "/etc/netclock/netclock.conf.d/10-site.conf";
constexpr char kLate[] = "/etc/netclock/netclock.conf.d/50-rack.conf";

TEST(SettingsListing, EachValueUnderTheFileThatGaveIt)
{
    // Starts from the built-in values, so any key no file sets is listed under "# built in".
    Settings settings = builtInSettings();
    SettingsOrigins origins;
    std::vector<std::string> problems;
    // Read in this order; the later drop-in replaces the main file's time
    // host, the earlier one's step threshold stays.
    readSettingsText("time_host = main.test\nprecise = yes\n", kMain, settings, origins, problems);
    readSettingsText("step_threshold = 2\ntime_host = early.test\n", kEarly, settings, origins, problems);
    readSettingsText("time_host = late.test\n", kLate, settings, origins, problems);
    finishSettings(settings, origins, problems);
    ASSERT_EQ(std::vector<std::string>{}, problems);

    const Settings builtIn = builtInSettings();
    // time_host appears only under the late file because its value replaced the earlier ones. Keys
    // inside each group keep the listing's fixed key order. max_step's built-in value prints as
    // "none".
    EXPECT_EQ("# built in\nsearch_host = " + builtIn.searchHost + "\ncalendar_host = " + builtIn.calendarHost +
                  "\nmax_step = none\n"
                  "# /etc/netclock/netclock.conf\nprecise = yes\n"
                  "# /etc/netclock/netclock.conf.d/10-site.conf\nstep_threshold = 2\n"
                  "# /etc/netclock/netclock.conf.d/50-rack.conf\ntime_host = late.test\n",
              settingsListing(settings, origins, false));

    // The key=value form is what netclock reads back: the same settings.
    const std::string kv = settingsListing(settings, origins, true);
    // The key=value form differs only in the separator; the group headings stay the same.
    EXPECT_NE(std::string::npos, kv.find("# /etc/netclock/netclock.conf\nprecise=yes\n")) << kv;
    std::vector<std::string> readBack;
    // Parsing the listing back over the built-ins gives equal settings, since the "#" lines are
    // read as comments.
    EXPECT_EQ(settings, parseSettings(kv, "kv", builtIn, readBack));
    EXPECT_EQ(std::vector<std::string>{}, readBack);
}

TEST(SettingsListing, TimeServicesAndWhatGoesWithThem)
{
    Settings settings = builtInSettings();
    SettingsOrigins origins;
    std::vector<std::string> problems;
    // A drop-in's time services replace the main file's list; time_host,
    // given nowhere, follows the first of them.
    readSettingsText("time_service = old.test\nmin_agree = 2\n", kMain, settings, origins, problems);
    // This file's time_service lines replace the main file's list; min_agree stays with the main
    // file.
    readSettingsText("time_service = a.test\ntime_service = https://b.test/now\nca_file = /etc/netclock/ca.pem\n"
                     "metrics_file = /run/netclock.prom\n",
                     kLate, settings, origins, problems);
    finishSettings(settings, origins, problems);
    ASSERT_EQ(std::vector<std::string>{}, problems);
    const std::string kv = settingsListing(settings, origins, true);
    // time_host was given nowhere, yet it is listed under the late file with the first service's
    // value, so finishSettings records that origin for it.
    EXPECT_NE(std::string::npos, kv.find("# /etc/netclock/netclock.conf\nmin_agree=2\n"
                                         "# /etc/netclock/netclock.conf.d/50-rack.conf\ntime_host=a.test\n"
                                         "time_service=a.test\ntime_service=https://b.test/now\n"
                                         "ca_file=/etc/netclock/ca.pem\nmetrics_file=/run/netclock.prom\n"))
        << kv;
    std::vector<std::string> readBack;
    EXPECT_EQ(settings, parseSettings(kv, "kv", builtInSettings(), readBack));
}

TEST(SettingsListing, AFileNameCannotAddALine)
{
    Settings settings = builtInSettings();
    SettingsOrigins origins;
    std::vector<std::string> problems;
    // A file name with newlines in it: oneLine turns each control character into "?", so the
    // injected time_host line stays inside the heading comment, and reading the listing back does
    // not change time_host.
    readSettingsText("precise = yes\n", "/etc/x.conf.d/a\ntime_host=evil.test\n.conf", settings, origins, problems);
    const std::string kv = settingsListing(settings, origins, true);
    EXPECT_NE(std::string::npos, kv.find("# /etc/x.conf.d/a?time_host=evil.test?.conf\nprecise=yes\n")) << kv;
    std::vector<std::string> readBack;
    EXPECT_EQ(settings, parseSettings(kv, "kv", builtInSettings(), readBack));
}

}  // namespace
}  // namespace netclock
