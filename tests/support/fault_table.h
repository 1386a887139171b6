#pragma once

#include "support/local_http_server.h"

#include <string>
#include <vector>

namespace netclock::test {

// The faults on the way from the time service to the clock, as data: the
// fault table test runs a full pass for each of its network cases, the soak
// cycles through them, and RELIABILITY.md lists the rows (a test checks
// that it lists exactly these).

// One way the network answers the request for the time page.
struct NetworkCase {
    enum class Listener {
        Server,       // a loopback server sends `response`
        Refusing,     // the port refuses the connection
        Unanswering,  // the port takes no connection: the connect time limit ends the wait
    };
    std::string name;
    Listener listener = Listener::Server;
    ScriptedResponse response;
    bool timeRead = false;  // the pass reads a time from what came
    std::string logAfter;   // what `log` holds after the pass
};

// One row of the fault table, as RELIABILITY.md shows it (markdown), and the
// ways the network brings the fault about; none for a fault of the disk or
// of the clock, which their own tests arrange.
struct FaultRow {
    std::string fault;
    std::string userSees;
    std::string logAfter;
    std::vector<std::string> tests;  // the tests that show the row
    std::vector<NetworkCase> cases;
};

// The rows, in the order RELIABILITY.md lists them.
const std::vector<FaultRow>& faultTable();

// The readable pages, then every network case of every row, in order.
std::vector<NetworkCase> everyNetworkCase();

// The table in markdown, as RELIABILITY.md holds it: the heading, the rule
// and one line per row.
std::vector<std::string> faultTableLines();

}  // namespace netclock::test
