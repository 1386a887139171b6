// In-process figures, each next to its floor in the same run (bench/run
// prints the ratios of the medians):
//  - one full pass over loopback (request, `log` written and read back,
//    extraction, conversion, a fake clock set) against one bare libcurl GET
//    of the same page from the same server; the pass once with libcurl in
//    the process and once through the request helper, as the program runs
//    it, next to the helper's GET alone;
//  - the extraction and conversion of a realistic 60 KB time page against
//    writing those bytes to a file and reading them back, with the stages of
//    the extraction one by one to show where the time goes, and the floor
//    once more with the file emptied first, as `log` was written before.
#include "fakes/quiet_fakes.h"
#include "nettime/date_time.h"
#include "nettime/time_line_extraction.h"
#include "nettime/time_page_request.h"
#include "platform/curl_http_client.h"
#include "platform/posix_file_system.h"
#include "platform/process_http_client.h"
#include "platform/std_random_source.h"
#include "support/local_http_server.h"
#include "support/time_pages.h"
#include "sync/sync_pass.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace netclock {
namespace {

namespace fs = std::filesystem;

const CivilDateTime kPageTime{2012, 3, 4, 12, 34, 56};

// A scratch directory beside the benchmark (on the disk the program would
// write `log` to), removed at exit.
const std::string& scratchDirectory()
{
    static const std::string directory = [] {
        std::string pattern = (fs::current_path() / "netclock-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] { fs::remove_all(scratchDirectory()); });
        return pattern;
    }();
    return directory;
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

void runFullPasses(benchmark::State& state, HttpClient& http)
{
    StdRandomSource random;
    PosixFileSystem files;
    test::SettableClock clock;
    test::QuietWindow boxes;
    TimePageRequest request(http, random, server().host());
    TimeLineExtraction extraction(files, scratchDirectory() + "/log");
    SyncPass pass(request, extraction, clock, boxes);
    const Text expected = std::string(kReportFetchOk) + kReportLineBreak + kReportSetOk;
    for (auto _ : state) {
        if (pass.runFull() != expected)
            state.SkipWithError("the pass did not read the time");
    }
}

void BM_FullPassCurlInProcess(benchmark::State& state)
{
    CurlHttpClient http;
    runFullPasses(state, http);
}

void BM_FullPassThroughHelper(benchmark::State& state)
{
    ProcessHttpClient http(NETCLOCK_HTTP_HELPER_PATH);
    runFullPasses(state, http);
}

// The helper's part of that pass alone: start it, GET, take the body.
void BM_HelperGet(benchmark::State& state)
{
    ProcessHttpClient http(NETCLOCK_HTTP_HELPER_PATH);
    const std::string url = server().url("/?42");
    for (auto _ : state) {
        if (http.get(url).empty())
            state.SkipWithError("the helper's GET failed");
    }
}

const std::string& realisticPage()
{
    static const std::string page = test::realisticTimePage(kPageTime);
    return page;
}

// The floor: the page's bytes written over the file's old content, the file
// cut to their length, and read back whole. `truncating` empties the file
// first instead (O_TRUNC), which ext4 follows with a flush to the disk on
// close: the way `log` was written before.
void writeAndReadBack(benchmark::State& state, bool truncating)
{
    const std::string path = scratchDirectory() + "/floor";
    const std::string& page = realisticPage();
    std::string back(page.size() + 1, '\0');
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncating ? O_TRUNC : 0), 0644);
        if (fd < 0 || ::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())
            || ::ftruncate(fd, static_cast<off_t>(page.size())) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

void BM_WriteTruncatingAndReadBackFile(benchmark::State& state)
{
    writeAndReadBack(state, true);
}

// The extraction and conversion as a pass runs them.
void BM_ExtractRealisticPage(benchmark::State& state)
{
    PosixFileSystem files;
    TimeLineExtraction extraction(files, scratchDirectory() + "/log");
    const DateTime expected = fromCivil(kPageTime);
    for (auto _ : state) {
        if (extraction.extract(realisticPage()) != expected)
            state.SkipWithError("the extraction did not read the time");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * realisticPage().size()));
}

// The extraction's part of a full pass: the short page written to `log`,
// read back and converted.
void BM_ExtractShortPage(benchmark::State& state)
{
    PosixFileSystem files;
    TimeLineExtraction extraction(files, scratchDirectory() + "/log");
    const std::string page = test::shortTimePage(kPageTime);
    const DateTime expected = fromCivil(kPageTime);
    for (auto _ : state) {
        if (extraction.extract(page) != expected)
            state.SkipWithError("the extraction did not read the time");
    }
}

// Its stages one by one.
void BM_StageWriteLog(benchmark::State& state)
{
    PosixFileSystem files;
    const std::string path = scratchDirectory() + "/log";
    for (auto _ : state)
        benchmark::DoNotOptimize(files.writeFile(path, realisticPage()));
}

void BM_StageReadTimeLineBack(benchmark::State& state)
{
    PosixFileSystem files;
    const std::string path = scratchDirectory() + "/log";
    files.writeFile(path, realisticPage());
    for (auto _ : state) {
        std::unique_ptr<LineReader> lines = files.openForReading(path);
        std::string line;
        while (!lines->atEnd()) {
            line = lines->readLine();
            if (findText(line, kYearMarker, 1) != -1)
                break;
        }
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
BENCHMARK(BM_FullPassCurlInProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HelperGet)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullPassThroughHelper)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteAndReadBackFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteTruncatingAndReadBackFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ExtractRealisticPage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ExtractShortPage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StageWriteLog)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StageReadTimeLineBack)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StageCutAndConvert)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace netclock

BENCHMARK_MAIN();
