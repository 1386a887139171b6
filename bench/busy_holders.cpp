// A good client beside a few busy addresses: 4096 keep-alive connections
// from 127.0.0.2, 127.0.0.3 and 127.0.0.4, each sending a request every
// 0.8 s and connecting again when closed, against a time page server on a
// loopback port; then a request every half second on a connection of its
// own from 127.0.0.1, timed from connect() to the end of the reply.
//
//     busy_holders PORT [SECONDS]    (default 20)
//
// Prints one line of key=value figures (bench/server_figures.py reads it);
// the server is started by the caller. "started" is 1 when every holder
// had a reply within 30 s before the good client began.

#include "support/hostile_clients.h"
#include "support/loopback_client.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    if (argc < 2) {
        std::fprintf(stderr, "usage: busy_holders PORT [SECONDS]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    netclock::test::AttackPlan plan;
    plan.port = port;
    plan.clients = 4096;
    plan.addresses = 3;
    plan.requestEvery = 800ms;
    netclock::test::Attack attack(plan);
    const bool going = attack.waitFor([](const netclock::test::Attack& a) { return a.replies() >= 4096; }, 30s);

    const char* request = "GET /?1234 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<double> answered;
    int asked = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = netclock::test::fetch(port, request);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ++asked;
        if (reply && reply->status == 200)
            answered.push_back(took.count());
        std::this_thread::sleep_for(500ms);
    }
    std::sort(answered.begin(), answered.end());
    const auto within = std::count_if(answered.begin(), answered.end(), [](double s) { return s < 1.0; });
    std::printf("started=%d asked=%d answered=%zu within_1s=%ld median_ms=%.1f slowest_ms=%.1f connects=%d "
                "closed_by_server=%d replies=%d\n",
                going ? 1 : 0, asked, answered.size(), static_cast<long>(within),
                answered.empty() ? 0.0 : 1000 * answered[answered.size() / 2],
                answered.empty() ? 0.0 : 1000 * answered.back(), attack.connects(), attack.closedByServer(),
                attack.replies());
    return 0;
}
