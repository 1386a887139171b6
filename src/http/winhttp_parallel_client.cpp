#include "http/winhttp_parallel_client.h"

#include "http/winhttp_http_client.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace netclock {

WinHttpParallelClient::WinHttpParallelClient(RequestLimits limits, std::function<std::int64_t()> elapsedNs)
    : m_limits(limits), m_elapsedNs(std::move(elapsedNs))
{
    if (!m_elapsedNs) {
        m_elapsedNs = [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        };
    }
}

std::vector<TimedResponse> WinHttpParallelClient::getAll(const std::vector<std::string>& urls)
{
    std::vector<TimedResponse> answers(urls.size());
    const std::int64_t start = m_elapsedNs();
    // Each thread writes its own answer only; the joins below order those
    // writes before the reads.
    const auto ask = [&](std::size_t i) {
        WinHttpClient client(m_limits);
        WinHttpClient::PeerValidity peer;
        answers[i].response = client.getVerified(urls[i], peer);
        answers[i].verified = peer.verified;
        answers[i].validFrom = peer.validFrom;
        answers[i].validUntil = peer.validUntil;
        answers[i].arrivedAfterNs = m_elapsedNs() - start;
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> notStarted;
    threads.reserve(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        try {
            threads.emplace_back(ask, i);
        } catch (const std::system_error&) {
            // No thread to be had: asked on this one once the others are
            // under way, timed from the same start.
            notStarted.push_back(i);
        }
    }
    for (const std::size_t i : notStarted)
        ask(i);
    for (std::thread& thread : threads)
        thread.join();
    return answers;
}

}  // namespace netclock
