/*
 * Sends a batch of GETs at once on one libcurl multi handle and times each answer from the start
 * of the batch. Each URL gets its own easy handle, set up by configureGet and owned by a Request.
 * The loop drives curl_multi_perform and reads each ended transfer. It matches the transfer to its
 * URL by easy handle and builds that URL's answer with responseOf. Answers keep the order of the
 * URLs. A request that could not be set up or started, or that never ended, carries an error in
 * place of a response.
 */
#include "http/curl_parallel_client.h"

#include "http/curl_transfer.h"

#include <ctime>
#include <memory>

namespace netclock {
namespace {

// Nanoseconds on CLOCK_BOOTTIME. For example, 5 s and 3 ns give 5'000'000'003.
std::int64_t bootTimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct MultiHandleDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// One request of a batch: its easy handle, removed from the multi handle
// before it is cleaned up.
struct Request {
    CURLM* multi = nullptr;
    bool added = false;
    CurlTransfer transfer;
    bool done = false;

    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    // The order matters: a handle still in the multi handle is first removed from it, and only
    // then cleaned up.
    ~Request()
    {
        if (added)
            curl_multi_remove_handle(multi, transfer.handle);
        if (transfer.handle)
            curl_easy_cleanup(transfer.handle);
    }
};

}  // namespace

CurlParallelClient::CurlParallelClient(RequestLimits limits, std::string extraCaPem,
                                       std::function<std::int64_t()> elapsedNs)
    : m_limits(limits), m_extraCaPem(std::move(extraCaPem)), m_elapsedNs(elapsedNs ? std::move(elapsedNs) : &bootTimeNs)
{
    curlReady();
}

std::vector<TimedResponse> CurlParallelClient::getAll(const std::vector<std::string>& urls)
{
    std::vector<TimedResponse> answers(urls.size());
    // Sets `why` on every answer that has neither an error nor a status yet, then returns the
    // answers.
    const auto failAll = [&answers](const char* why) {
        for (TimedResponse& answer : answers)
            if (answer.response.error.empty() && answer.response.status == 0)
                answer.response.error = why;
        return answers;
    };
    const std::unique_ptr<CURLM, MultiHandleDeleter> multi(curlReady() ? curl_multi_init() : nullptr);
    if (!multi)
        return failAll("libcurl could not be set up");

    // Declared after `multi`, so every Request is destroyed first and removes its handle from a
    // multi handle that still exists.
    std::vector<std::unique_ptr<Request>> requests;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto request = std::make_unique<Request>();
        request->multi = multi.get();
        request->transfer.handle = curl_easy_init();
        request->transfer.extraCaPem = &m_extraCaPem;
        // A request that fails here is marked done along with its error. The loop then skips it,
        // and the final pass leaves its error as it is.
        if (!request->transfer.handle || !configureGet(request->transfer, urls[i], m_limits)) {
            answers[i].response.error = "libcurl refused the request's settings";
            request->done = true;
        } else {
            curl_easy_setopt(request->transfer.handle, CURLOPT_PRIVATE, request.get());
            request->added = curl_multi_add_handle(multi.get(), request->transfer.handle) == CURLM_OK;
            if (!request->added) {
                answers[i].response.error = "libcurl could not start the request";
                request->done = true;
            }
        }
        requests.push_back(std::move(request));
    }

    // Timing starts once every handle has been added, so arrivedAfterNs counts from just before
    // the first curl_multi_perform.
    const std::int64_t start = m_elapsedNs();
    int running = 0;
    do {
        // A multi-handle failure ends the loop. The pass after the loop then gives an error to
        // every request not yet done.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        // Every ended transfer is timed as soon as it is seen.
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            const std::int64_t arrived = m_elapsedNs() - start;
            for (std::size_t i = 0; i < requests.size(); ++i) {
                Request& request = *requests[i];
                // The done check keeps a second message for the same handle from overwriting an
                // answer that was already built.
                if (request.transfer.handle != message->easy_handle || request.done)
                    continue;
                request.done = true;
                TimedResponse& answer = answers[i];
                answer.arrivedAfterNs = arrived;
                answer.response = responseOf(request.transfer, message->data.result, m_limits);
                answer.verified = request.transfer.https && request.transfer.verified && answer.response.error.empty();
                answer.validFrom = request.transfer.validFrom;
                answer.validUntil = request.transfer.validUntil;
            }
        }
        // Sleeps up to 1000 ms or until there is activity, and only while transfers still run.
        // Each transfer's own libcurl time limits still end it.
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    } while (running > 0);

    // A request still not done is given the time the loop ended as its arrival time.
    const std::int64_t end = m_elapsedNs() - start;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!requests[i]->done) {
            answers[i].response.error = "libcurl stopped before the answer";
            answers[i].arrivedAfterNs = end;
        }
    }
    return answers;
}

}  // namespace netclock
