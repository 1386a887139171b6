/*
 * Builds the fault table as data on first use. makeTable fills each row with its three markdown
 * cells and the tests that show it. For faults the network can bring about, it also adds scripted
 * network cases, each saying whether a time is read and what `log` holds afterwards. faultTable
 * keeps the rows in a function-local static, so every caller shares one vector built once.
 * everyNetworkCase starts from the two readable pages and appends each row's cases in table order,
 * and faultTableLines renders the rows as markdown. Rows for disk, clock and program faults carry
 * no network cases, so they show up only in the markdown.
 */
#include "support/fault_table.h"

#include "support/gbk.h"
#include "support/time_pages.h"

namespace netclock::test {
namespace {

using namespace std::string_literals;
using Fault = ScriptedResponse::Fault;
using Listener = NetworkCase::Listener;

// The one instant every generated page shows, so the short and realistic pages here and the pages
// in the rows agree on the time to expect.
const CivilDateTime kPageTime{2012, 3, 4, 12, 34, 56};

// Keeps what a reader that stops at the first zero byte would keep. find gives npos when there is
// no zero byte, and substr(0, npos) then keeps the whole string; for example "ab\0cd" gives "ab".
std::string upToZeroByte(const std::string& bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

// Each row is {fault, what the user sees, `log` after, tests, network cases}. Each case is {name,
// listener, response, time read, `log` after}. The rows are returned in the order faultTableLines
// prints them.
std::vector<FaultRow> makeTable()
{
    const std::string page = shortTimePage(kPageTime);
    // The same layout as the GBK pages, but with bytes in UTF-8. The row expects no time from it
    // and `log` to hold these bytes unchanged.
    const std::string utf8Page = "<p>2012\xE5\xB9\xB4" "3\xE6\x9C\x88" "4\xE6\x97\xA5<br />12:34:56<br /></p>\r\n";
    const std::string errorPage = "<html><body><h1>500 Internal Server Error</h1></body></html>\r\n";
    // The "\0"s literal is a std::string, so the zero byte survives the concatenation; a plain
    // "\0" would add nothing. Cut at that byte, the line stops inside the date, which is why this
    // case reads no time.
    const std::string zeroInDate = gbk("<p>2012年3") + "\0"s + gbk("月4日<br />12:34:56<br />\r\n");
    // Cut at the zero byte, the line keeps the date and loses the time's
    // closing marker: the date alone reads as its midnight.
    const std::string zeroInTime = gbk("<p>2012年3月4日<br />12:") + "\0"s + "34:56<br /></p>\r\n";
    // The page still parses, but its date is the sentinel, so the case expects no time while `log`
    // keeps the page itself.
    const std::string sentinelPage = gbk("<p>100年1月1日<br />0:00:00<br /></p>\r\n");

    // Refusing and Unanswering cases carry an empty response because no server answers them, and
    // they expect an empty `log`. The huge-body case offers 8 MiB without a declared length, so
    // only counting the bytes as they arrive can stop it past the 4 MiB cap.
    return {
        {"service down (host takes no connection)",
         "no time, after the connect limit (10 s)",
         "empty",
         {"FaultTable.NetworkFaults", "Curl/HttpClientContract.UnansweredConnectGivesTheEmptyBodyAfterTheConnectLimit/libcurl",
          "BackgroundModeTest.StartUpWithTheServiceDownStillStartsTheTimer"},
         {{"no answer to the connection", Listener::Unanswering, {}, false, ""}}},
        {"connection refused",
         "no time, at once",
         "empty",
         {"FaultTable.NetworkFaults", "EndToEnd.background_service_down",
          "Curl/HttpClientContract.RefusedConnectionGivesTheEmptyBody/libcurl",
          "TimePageOverHttp.UnreachableServiceGivesTheEmptyBodyText"},
         {{"connection refused", Listener::Refusing, {}, false, ""}}},
        {"reset in the middle of the body",
         "no time",
         "empty",
         {"FaultTable.NetworkFaults", "Curl/HttpClientContract.NoResponseGivesTheEmptyBody/libcurl"},
         {{"reset in the middle of the body", Listener::Server, ScriptedResponse::withFault(Fault::ResetMidBody, page),
           false, ""}}},
        {"stalled",
         "no time, after the total limit (30 s)",
         "empty",
         {"FaultTable.NetworkFaults", "Curl/HttpClientContract.StalledServerGivesTheEmptyBodyAfterTheTimeLimit/libcurl",
          "EndToEnd.failure_reason_stalled", "SyncProgramTest.ARunPastItsTimeLimitIsKilled"},
         {{"stalled past the time limit", Listener::Server, ScriptedResponse::withFault(Fault::Stall), false, ""}}},
        {"huge body (over 4 MiB)",
         "no time; the transfer stops soon after the cap",
         "empty",
         {"FaultTable.NetworkFaults", "Curl/HttpClientContract.BodyOverTheLimitGivesTheEmptyBody/libcurl",
          "Curl/HttpClientContract.HugeBodyIsAbandonedSoonAfterTheLimit/libcurl"},
         {{"huge body (8 MiB)", Listener::Server, ScriptedResponse::hugeBody(8u * 1024 * 1024, false), false, ""}}},
        {"zero byte in the body",
         "the body ends there: no time when the date is cut; **the date at midnight** when only the time is cut "
         "(a date alone is a valid time text)",
         "the bytes before the zero byte",
         {"FaultTable.NetworkFaults", "TimePageOverHttp.BodyTextIsTheBodyUpToItsFirstZeroByte",
          "TimeLineExtraction.StoresTheTextUpToItsFirstZeroByte"},
         {{"zero byte in the date", Listener::Server, ScriptedResponse::ok(zeroInDate), false, upToZeroByte(zeroInDate)},
          {"zero byte in the time", Listener::Server, ScriptedResponse::ok(zeroInTime), true,
           upToZeroByte(zeroInTime)}}},
        {"wrong encoding (UTF-8 page)",
         "no time (no GBK 年 in it)",
         "the UTF-8 bytes, unchanged",
         {"FaultTable.NetworkFaults", "TimePageOverHttp.BodyTextIsTheBodyUpToItsFirstZeroByte"},
         {{"page in UTF-8", Listener::Server,
           ScriptedResponse::withStatus(200, utf8Page, "text/html; charset=utf-8"), false, utf8Page}}},
        {"HTTP error page (500)",
         "no time",
         "the error page",
         {"FaultTable.NetworkFaults", "Curl/HttpClientContract.ReturnsTheBodyWhateverTheStatus/libcurl",
          "SyncPassTest.FullPassReportsWhatHappened"},
         {{"HTTP error page", Listener::Server, ScriptedResponse::withStatus(500, errorPage), false, errorPage}}},
        {"`log` read-only (directory and file)",
         "the time, read from the body in memory",
         "the earlier page, untouched",
         {"FaultTable.LogFaults", "TimeLineExtractionOnDisk.ReadOnlyDirectoryFallsBackToTheBody"},
         {}},
        {"`log` a symbolic link",
         "the time, from memory",
         "the link and its target untouched",
         {"FaultTable.LogFaults", "TimeLineExtractionOnDisk.LogThatIsNoPlainFileIsLeftAlone",
          "PosixFileSystemTest.OnlyAPlainFileIsWritten"},
         {}},
        {"`log` a directory",
         "the time, from memory",
         "the directory and its files untouched",
         {"FaultTable.LogFaults", "TimeLineExtractionOnDisk.LogThatIsNoPlainFileIsLeftAlone"},
         {}},
        {"clock right missing",
         "取网络时间成功 and 更改本机时间出错，…; the clock unchanged",
         "the page",
         {"FaultTable.ClockRightMissing", "EndToEnd.background_readable_page",
          "PosixSystemClockWithoutTheRight.RefusesAndLeavesTheClockAlone"},
         {}},
        {"sentinel date on the page (100年1月1日)",
         "no time: the sentinel date means none was read",
         "the page",
         {"FaultTable.NetworkFaults", "DateTime.SentinelTest", "DateTime.SentinelTextInTheBoxReadsBackAsTheSentinel"},
         {{"page with the sentinel date", Listener::Server, ScriptedResponse::ok(sentinelPage), false, sentinelPage}}},
        {"netclock-sync missing, killed, late or too verbose",
         "no time; the reason on standard error",
         "as the last pass left it, unless netclock-sync wrote it before it failed",
         {"SyncProgramTest.AProgramThatDoesNotReportGivesNoTimeAndSaysWhy",
          "SyncProgramTest.ARunPastItsTimeLimitIsKilled", "EndToEnd.failure_reasons"},
         {}},
    };
}

// Quotes each name in backquotes and separates the names with ", ". The first name gets no comma
// because `joined` is still empty, so {"A", "B"} gives "`A`, `B`" and an empty list gives "".
std::string joinedTests(const std::vector<std::string>& tests)
{
    std::string joined;
    for (const std::string& test : tests)
        joined += (joined.empty() ? "`" : ", `") + test + "`";
    return joined;
}

// Pages the pass reads the time from: the page of every case, before
// anything goes wrong.
const std::vector<NetworkCase>& readablePages()
{
    // The lambda runs once, on the first call; a function-local static is initialised once even
    // with several threads.
    static const std::vector<NetworkCase> pages = [] {
        const std::string shortPage = shortTimePage(kPageTime);
        const std::string realisticPage = realisticTimePage(kPageTime);
        // Both cases are answered with status 200, read a time, and expect `log` to hold exactly
        // the page served.
        return std::vector<NetworkCase>{
            {"short page", Listener::Server, ScriptedResponse::ok(shortPage), true, shortPage},
            {"60 KB page", Listener::Server, ScriptedResponse::ok(realisticPage), true, realisticPage},
        };
    }();
    return pages;
}

}  // namespace

const std::vector<FaultRow>& faultTable()
{
    // Built on the first call; later calls return the same vector, so references handed out stay
    // valid for the rest of the run.
    static const std::vector<FaultRow> table = makeTable();
    return table;
}

std::vector<NetworkCase> everyNetworkCase()
{
    // Copies the readable pages first, so the two of them always head the list, before any fault
    // case.
    std::vector<NetworkCase> cases = readablePages();
    // Rows without network cases add nothing here.
    for (const FaultRow& row : faultTable())
        cases.insert(cases.end(), row.cases.begin(), row.cases.end());
    return cases;
}

std::vector<std::string> faultTableLines()
{
    // The heading and the separator rule give four columns, and each row line below fills them in
    // the same order.
    std::vector<std::string> lines = {"| fault | what the user sees | `log` after the pass | tests |", "|---|---|---|---|"};
    for (const FaultRow& row : faultTable())
        lines.push_back("| " + row.fault + " | " + row.userSees + " | " + row.logAfter + " | " +
                        joinedTests(row.tests) + " |");
    return lines;
}

}  // namespace netclock::test
