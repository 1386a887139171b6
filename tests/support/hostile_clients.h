#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace netclock::test {

// What a group of hostile clients does to a server on 127.0.0.1.
struct AttackPlan {
    int port = 0;
    int clients = 0;
    // Each connection sends a valid keep-alive request as soon as it is
    // connected and again every `requestEvery`, reading the replies; zero:
    // it never sends a byte.
    std::chrono::milliseconds requestEvery{0};
    // Each client connects from a loopback address of its own (127.1.0.1,
    // 127.1.0.2, ...), so that a limit per address does not hold them
    // back; with `oneAddress`, all from 127.1.0.1; with `addresses`, the
    // clients take that many addresses in turn, 127.0.0.2, 127.0.0.3, ...
    // (the tests' own client comes from 127.0.0.1).
    bool oneAddress = false;
    int addresses = 0;
    // A connection the server closes is made again at once.
    bool reconnect = true;
};

// The clients of a plan, run on a thread of their own from construction to
// destruction.
class Attack {
public:
    explicit Attack(AttackPlan plan);
    ~Attack();
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    int connects() const { return m_connects; }  // connections made, from the clients' side
    int closedByServer() const { return m_closed; }
    int replies() const { return m_replies; }
    int open() const { return m_open; }  // connections not closed by the server, now

    // Waits until `done` holds, for at most `limit`; whether it did.
    template <typename Condition>
    bool waitFor(Condition done, std::chrono::milliseconds limit) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(*this)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void run();

    AttackPlan m_plan;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connects{0};
    std::atomic<int> m_closed{0};
    std::atomic<int> m_replies{0};
    std::atomic<int> m_open{0};
    std::thread m_thread;
};

}  // namespace netclock::test
