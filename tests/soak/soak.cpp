// Soak: many full passes in one process, as background mode runs them over
// days, pass by pass through the readable pages and every way the network
// brings about a fault of the fault table (tests/support/fault_table.cpp):
// no answer to the connection, refused, reset in the middle of the body,
// stalled past a short time limit, a huge body, zero bytes, an error page, a
// page in UTF-8 and so on. Each pass runs the real netclock-sync (a copy in a
// scratch directory, so its `log` lands there), without the right to set the
// clock when the soak lacks it; a report box that keeps only the last report.
//
//   netclock_soak [--passes N] [--timeout-ms MS]
//
// Prints its figures. Exit code 1 when a pass gave the wrong report, when
// the number of open file descriptors after the run differs from the one
// before it, when a child process was left behind, or when resident memory
// grew by 1 MiB or more; 2 for a command line it does not accept. The
// memory bound is not checked under AddressSanitizer, whose quarantine
// holds on to freed memory on purpose; its leak check at exit takes over.
#include "fakes/fake_report_box.h"
#include "fakes/fake_window.h"
#include "app/sync_program.h"
#include "platform/system_clock_posix.h"
#include "support/fault_table.h"
#include "support/local_http_server.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "core/background_mode.h"
#include "core/report_box.h"
#include "core/sync_pass.h"

#include <QCoreApplication>
#include <QTest>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define NETCLOCK_SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NETCLOCK_SOAK_UNDER_ASAN 1
#endif
#endif

namespace netclock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr long kMaxRssGrowthKib = 1024;

long residentKib()
{
    return test::statusKib(test::processStatus(), "VmRSS");
}

long openDescriptors()
{
    return static_cast<long>(test::openDescriptors());
}

// True when CAP_SYS_TIME is in the bounding set: a child could then gain
// it, and netclock-sync would set this machine's clock.
bool mayGainClockRight()
{
    return test::mayHoldCapability(test::processStatus(), test::kClockRight, {"CapBnd"});
}

struct Options {
    long passes = 10000;
    long timeoutMs = 500;
};

bool parseOptions(int argc, char* argv[], Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        char* end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || value <= 0)
            return false;
        if (name == "--passes")
            options.passes = value;
        else if (name == "--timeout-ms")
            options.timeoutMs = value;
        else
            return false;
    }
    return true;
}

int run(const Options& options)
{
    using Listener = test::NetworkCase::Listener;
    const std::vector<test::NetworkCase> cases = test::everyNetworkCase();
    const long caseCount = static_cast<long>(cases.size());

    std::atomic<std::size_t> current{0};
    test::LocalHttpServer server;
    test::RefusingPort refusing;
    test::UnansweringPort unanswering;
    if (server.port() == 0 || refusing.port() == 0 || unanswering.port() == 0) {
        std::fprintf(stderr, "netclock_soak: no loopback port\n");
        return 1;
    }
    server.setRecording(false);
    server.setHandler([&](const test::RecordedRequest&) { return cases[current.load()].response; });

    const test::TempDir scratch("netclock-soak");

    // netclock-sync takes the time service from the file NETCLOCK_CONFIG
    // names: one for each kind of listener.
    const fs::path program = scratch / "netclock-sync";
    fs::copy_file(NETCLOCK_SYNC_PROGRAM, program);
    const auto settingsFor = [&scratch](const char* name, int port) {
        const std::string path = (scratch / name).string();
        std::ofstream(path) << "time_host = 127.0.0.1:" << port << "\n";
        return path;
    };
    const std::string servedSettings = settingsFor("served.conf", server.port());
    const std::string refusedSettings = settingsFor("refused.conf", refusing.port());
    const std::string unansweredSettings = settingsFor("unanswered.conf", unanswering.port());
    const auto settingsOf = [&](const test::NetworkCase& c) -> const std::string& {
        switch (c.listener) {
        case Listener::Refusing: return refusedSettings;
        case Listener::Unanswering: return unansweredSettings;
        case Listener::Server: break;
        }
        return servedSettings;
    };

    const std::vector<Text> arguments{kBackgroundSwitch};
    SyncProgram network(QString::fromStdString(program.string()), std::chrono::milliseconds(options.timeoutMs));
    PosixSystemClock clock;
    test::FakeWindow window;
    window.recording = false;
    test::FakeReportBox reports;
    reports.recording = false;
    SyncPass pass(network, clock, window);
    BackgroundMode background(arguments, pass, window, reports);

    // The soak runs without the right to set the clock (see main()): every
    // readable page reports a clock that refused.
    const Text timeRead = std::string(kReportFetchOk) + kReportLineBreak + kReportSetFailed;
    const Text noTime = std::string(kReportFetchFailed) + kReportLineBreak + kReportSetFailed;
    long wrongReports = 0;
    long baselineFds = 0;
    long baselineRss = 0;
    long baselineHeap = 0;
    // Two rounds of every case first: what a first pass sets up once (the
    // helper's path, buffers, the server's threads) is not growth.
    const long warmUp = 2 * caseCount;
    const long total = options.passes + warmUp;

    std::printf("netclock_soak: %ld passes through %ld cases (after %ld to warm up), time limit %ld ms\n",
                options.passes, caseCount, warmUp, options.timeoutMs);
    std::printf("%8s %10s %8s %12s\n", "passes", "RSS KiB", "fds", "heap bytes");
    for (long pass = 0; pass < total; ++pass) {
        if (pass == warmUp) {
            server.waitUntilIdle(10s);
            baselineFds = openDescriptors();
            baselineRss = residentKib();
            baselineHeap = static_cast<long>(mallinfo2().uordblks);
            std::printf("%8d %10ld %8ld %12ld\n", 0, baselineRss, baselineFds, baselineHeap);
        }
        const test::NetworkCase& now = cases[static_cast<std::size_t>(pass % caseCount)];
        current.store(static_cast<std::size_t>(pass % caseCount));
        ::setenv("NETCLOCK_CONFIG", settingsOf(now).c_str(), 1);
        const long shownBefore = reports.count;
        background.tick();
        // The pass ends in the event loop, as the window's does.
        if (!QTest::qWaitFor([&] { return reports.count > shownBefore; }, 60'000)) {
            std::fprintf(stderr, "netclock_soak: pass %ld (%s) never ended\n", pass, now.name.c_str());
            return 1;
        }
        const Text& expected = now.timeRead ? timeRead : noTime;
        if (reports.last != expected) {
            if (++wrongReports <= 5)
                std::fprintf(stderr, "netclock_soak: pass %ld (%s) gave the wrong report\n", pass, now.name.c_str());
        }
        const long counted = pass + 1 - warmUp;
        if (counted > 0 && (counted % 1000 == 0 || pass + 1 == total)) {
            std::printf("%8ld %10ld %8ld %12ld\n", counted, residentKib(), openDescriptors(),
                        static_cast<long>(mallinfo2().uordblks));
            std::fflush(stdout);
        }
    }

    server.waitUntilIdle(10s);
    const long fds = openDescriptors();
    const long rss = residentKib();
    const long heap = static_cast<long>(mallinfo2().uordblks);
    const bool childLeft = test::hasUnwaitedChild();

    std::printf("reports: %ld shown, %ld wrong\n", reports.count, wrongReports);
    std::printf("open descriptors: %ld before, %ld after\n", baselineFds, fds);
    std::printf("resident memory: %ld KiB before, %ld KiB after, growth %ld KiB (bound %ld KiB)\n", baselineRss, rss,
                rss - baselineRss, kMaxRssGrowthKib);
    std::printf("heap in use: %ld bytes before, %ld after\n", baselineHeap, heap);
    std::printf("child processes left: %s\n", childLeft ? "yes" : "none");

    bool ok = wrongReports == 0 && fds == baselineFds && !childLeft;
#ifdef NETCLOCK_SOAK_UNDER_ASAN
    std::printf("resident memory bound not checked under AddressSanitizer (its quarantine keeps freed memory)\n");
#else
    ok = ok && rss - baselineRss < kMaxRssGrowthKib;
#endif
    std::printf("netclock_soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace netclock

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    netclock::Options options;
    if (!netclock::parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: netclock_soak [--passes N] [--timeout-ms MS]\n");
        return 2;
    }
    if (netclock::mayGainClockRight()) {
        std::fprintf(stderr, "netclock_soak: CAP_SYS_TIME is in the bounding set; start it through "
                             "scripts/without-clock-right\n");
        return 2;
    }
    try {
        return netclock::run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "netclock_soak: %s\n", error.what());
        return 1;
    }
}
