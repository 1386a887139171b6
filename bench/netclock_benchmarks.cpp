// In-process figures, each next to its floor in the same run (bench/run
// prints the ratios of the medians):
//  - one full pass over loopback against one bare libcurl GET of the same
//    page from the same server: once in one process, as netclock-sync makes
//    it (request, `log` stored and read back, extraction, conversion, a fake
//    clock set), and once as the window makes it, through one run of
//    netclock-sync started and read in the event loop, next to one run of
//    bench/minimal_curl_get started the same way, the least that a process
//    of its own for the GET costs;
//  - the extraction and conversion of a realistic 60 KB time page against
//    writing those bytes to a file and reading them back, with the stages of
//    the extraction to show where the time goes, and the floor once more
//    with the file written over and cut to length instead of emptied first.
//
// The passes through netclock-sync start the real program, which sets the
// clock when it can, here to a page from 2012: this program runs them only
// when it neither holds the right to set the clock nor can pass it on
// (scripts/without-clock-right), so netclock-sync is always refused.
#include "app/sync_program.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_window.h"
#include "core/date_time.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "http/curl_http_client.h"
#include "platform/file_system_posix.h"
#include "platform/std_random_source.h"
#include "support/local_http_server.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/time_pages.h"
#include "core/clock_setter.h"
#include "core/sync_pass.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace netclock {
namespace {

namespace fs = std::filesystem;

const CivilDateTime kPageTime{2012, 3, 4, 12, 34, 56};

// A scratch directory beside the benchmark (on the disk the program would
// write `log` to), removed at exit.
const std::string& scratchDirectory()
{
    static const test::TempDir directory("netclock-bench", fs::current_path());
    static const std::string path = directory.string();
    return path;
}

// The fakes of a long run: they keep no list of what they were asked.
test::FakeClock quietClock()
{
    test::FakeClock clock;
    clock.recording = false;
    return clock;
}

// The loopback server both sides of the pass comparison ask, serving the
// time page as netclock-timepage sends it.
test::LocalHttpServer& server()
{
    static test::LocalHttpServer* const instance = [] {
        auto* s = new test::LocalHttpServer(test::ScriptedResponse::ok(test::shortTimePage(kPageTime)));
        s->setRecording(false);
        if (s->port() == 0)
            std::abort();
        return s;
    }();
    return *instance;
}

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The floor: one GET with libcurl's easy interface and nothing else.
void BM_BareCurlGet(benchmark::State& state)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = server().url("/?42");
    for (auto _ : state) {
        std::string body;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendTo);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK || body.empty())
            state.SkipWithError("the bare GET failed");
        curl_easy_cleanup(curl);
        benchmark::DoNotOptimize(body);
    }
}

// The pass as both programs run it, with `network` for the network time
// and the fake clock for the local time; `expected` is its report. A pass
// that ends later ends in the event loop, as in the window.
void runFullPasses(benchmark::State& state, AsyncNetworkClock& network, const SystemClock& clock,
                   const Text& expected)
{
    test::FakeWindow boxes;
    boxes.recording = false;
    SyncPass pass(network, clock, boxes);
    for (auto _ : state) {
        std::optional<Text> report;
        pass.runFull([&report](const Text& r) { report = r; });
        if (!report)
            QTest::qWaitFor([&report] { return report.has_value(); }, 60'000);
        if (report != expected)
            state.SkipWithError("the pass did not read the time");
    }
}

// In one process, as netclock-sync makes it; the fake clock takes the time.
void BM_FullPassInProcess(benchmark::State& state)
{
    CurlHttpClient http;
    StdRandomSource random;
    PosixFileSystem files(scratchDirectory());
    test::FakeClock clock = quietClock();
    TimePageRequest request(http, random, server().host());
    TimeLineExtraction extraction(files);
    ClockSetter setter(request, extraction, clock);
    test::ImmediateNetworkClock network(setter);
    runFullPasses(state, network, clock, std::string(kReportFetchOk) + kReportLineBreak + kReportSetOk);
}

// True when this process holds the right to set the clock (CAP_SYS_TIME)
// in any of its sets, or could pass it on to a program it starts.
bool mayHaveClockRight()
{
    return test::mayHoldCapability(test::processStatus(), test::kClockRight,
                                   {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"});
}

// Without a proxy of the environment's, and with a settings file that
// names the loopback server; gives the path of a copy of `program` in the
// scratch directory, so that netclock-sync's `log` lands there.
std::string programInScratch(const char* program)
{
    const fs::path copy = fs::path(scratchDirectory()) / fs::path(program).filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    const std::string settings = scratchDirectory() + "/netclock.conf";
    std::ofstream(settings) << "time_host = " << server().host() << "\n";
    ::setenv("NETCLOCK_CONFIG", settings.c_str(), 1);
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(proxy);
    return copy.string();
}

// As the window makes it: one run of netclock-sync, whose report the
// window reads. Without the right, netclock-sync is refused the clock.
void BM_FullPassThroughSyncProgram(benchmark::State& state)
{
    if (mayHaveClockRight()) {
        state.SkipWithError("holds or may pass on the right to set the clock; run through "
                            "scripts/without-clock-right");
        return;
    }
    SyncProgram network(QString::fromStdString(programInScratch(NETCLOCK_SYNC_PROGRAM)));
    test::FakeClock clock = quietClock();
    runFullPasses(state, network, clock, std::string(kReportFetchOk) + kReportLineBreak + kReportSetFailed);
}

// The floor of that pass: one run of bench/minimal_curl_get, started and
// read as the window starts and reads netclock-sync.
void BM_MinimalCurlGetProcess(benchmark::State& state)
{
    const std::string program = programInScratch(NETCLOCK_MINIMAL_CURL_GET);
    const std::string url = server().url("/?42");
    const std::string page = test::shortTimePage(kPageTime);
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments({QString::fromStdString(url)});
    process.setStandardInputFile(QProcess::nullDevice());
    bool ended = false;
    QObject::connect(&process, &QProcess::finished, [&ended] { ended = true; });
    for (auto _ : state) {
        ended = false;
        process.start();
        QTest::qWaitFor([&ended] { return ended; }, 60'000);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
            process.readAllStandardOutput().toStdString() != page)
            state.SkipWithError("the GET of the minimal program failed");
    }
}

const std::string& realisticPage()
{
    static const std::string page = test::realisticTimePage(kPageTime);
    return page;
}

// The floor: the file opened and emptied, the page's bytes written, and
// read back whole through the same descriptor, the way a pass stores `log`.
// With `writingOver` the file is not emptied but written over and then cut
// to the page's length, which spares ext4 the flush to the disk that it
// makes on closing a file that was emptied and rewritten (auto_da_alloc).
void writeAndReadBack(benchmark::State& state, bool writingOver)
{
    const std::string path = scratchDirectory() + "/floor";
    const std::string& page = realisticPage();
    std::string back(page.size() + 1, '\0');
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (writingOver ? 0 : O_TRUNC), 0644);
        if (fd < 0 || ::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())
            || (writingOver && ::ftruncate(fd, static_cast<off_t>(page.size())) != 0)
            || ::lseek(fd, 0, SEEK_SET) != 0)
            state.SkipWithError("write failed");
        std::size_t got = 0;
        for (ssize_t n; (n = ::read(fd, back.data() + got, back.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        ::close(fd);
        if (got != page.size())
            state.SkipWithError("read back failed");
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_WriteAndReadBackFile(benchmark::State& state)
{
    writeAndReadBack(state, false);
}

void BM_WriteOverCutAndReadBackFile(benchmark::State& state)
{
    writeAndReadBack(state, true);
}

// The extraction and conversion as a pass runs them.
void BM_ExtractRealisticPage(benchmark::State& state)
{
    PosixFileSystem files(scratchDirectory());
    TimeLineExtraction extraction(files);
    const DateTime expected = fromCivil(kPageTime);
    for (auto _ : state) {
        if (extraction.extract(realisticPage()) != expected)
            state.SkipWithError("the extraction did not read the time");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * realisticPage().size()));
}

// The extraction's part of a full pass: the short page stored in `log`,
// read back and converted.
void BM_ExtractShortPage(benchmark::State& state)
{
    PosixFileSystem files(scratchDirectory());
    TimeLineExtraction extraction(files);
    const std::string page = test::shortTimePage(kPageTime);
    const DateTime expected = fromCivil(kPageTime);
    for (auto _ : state) {
        if (extraction.extract(page) != expected)
            state.SkipWithError("the extraction did not read the time");
    }
}

// Its stages. `log` is read back through the descriptor it was written
// with, so the reading cannot be timed alone: the first stage stores the
// page and closes the reader unread, the second stores it and reads back to
// the time line; the reading is the difference.
void BM_StageStoreLog(benchmark::State& state)
{
    PosixFileSystem files(scratchDirectory());
    for (auto _ : state) {
        if (files.storeAndReadBack(TimeLineExtraction::kLogName, realisticPage()) == nullptr)
            state.SkipWithError("log was not stored");
    }
}

void BM_StageStoreAndReadTimeLineBack(benchmark::State& state)
{
    PosixFileSystem files(scratchDirectory());
    for (auto _ : state) {
        std::unique_ptr<LineReader> lines = files.storeAndReadBack(TimeLineExtraction::kLogName, realisticPage());
        if (lines == nullptr) {
            state.SkipWithError("log was not stored");
            break;
        }
        std::string line;
        while (!lines->atEnd()) {
            line = lines->readLine();
            if (findText(line, kYearMarker, 1) != -1)
                break;
        }
        if (findText(line, kYearMarker, 1) == -1)
            state.SkipWithError("no time line read back");
        benchmark::DoNotOptimize(line);
    }
}

void BM_StageCutAndConvert(benchmark::State& state)
{
    const Text line = test::timeLine(kPageTime);
    for (auto _ : state)
        benchmark::DoNotOptimize(dateTimeFromText(TimeLineExtraction::joinedText(line)));
}

BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullPassInProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullPassThroughSyncProgram)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MinimalCurlGetProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteAndReadBackFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteOverCutAndReadBackFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ExtractRealisticPage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ExtractShortPage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StageStoreLog)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StageStoreAndReadTimeLineBack)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StageCutAndConvert)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace netclock

// The passes through netclock-sync end in an event loop, as the window's do.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
