#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace netclock::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A socket: a descriptor on POSIX systems, a SOCKET (an unsigned integer as
// wide as a pointer) on Windows.
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};

// One request as the server received it, and what became of its answer.
struct RecordedRequest {
    std::string method;   // "GET"
    std::string target;   // as sent: "/?42", or "http://host/?42" to a proxy
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // in the order sent, names as sent
    std::string body;     // as long as Content-Length said

    // Filled in once the server is done with the answer.
    std::size_t bodyBytesSent = 0;
    bool peerClosedEarly = false;  // the client went away before the whole answer was sent

    // The value of the first header of that name (any case); empty if none.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// What the server answers to one request.
struct ScriptedResponse {
    enum class Fault {
        None,                // status line, headers, Content-Length, body
        CloseWithoutAnswer,  // reads the request and closes the connection
        ResetMidBody,        // headers with the full Content-Length, half the body, then a reset
        Stall,               // reads the request and never answers; the connection stays
                             // open until the client closes it or the server stops
        HugeBody,            // status line and headers, then `hugeBytes` bytes of body, sent as
                             // long as the client reads
    };

    int status = 200;
    HeaderList headers;  // sent as given; Content-Length and Connection are added
    std::string body;
    Fault fault = Fault::None;
    std::size_t hugeBytes = 0;
    bool declareLength = true;  // HugeBody: send Content-Length, or end the body by closing

    static ScriptedResponse ok(std::string body, std::string contentType = "text/html");
    static ScriptedResponse withStatus(int status, std::string body, std::string contentType = "text/html");
    static ScriptedResponse redirectTo(std::string location, int status = 302);
    static ScriptedResponse withFault(Fault fault, std::string body = {});
    static ScriptedResponse hugeBody(std::size_t bytes, bool declareLength);
};

// An HTTP/1.1 server on 127.0.0.1, on a free port, for tests: it records
// every request and answers with a scripted response. Each connection is
// served on a thread of its own and closed after one answer, so a stalled
// or idle connection never holds up the next one. The destructor ends every
// connection still open, a stalled one included, and waits for the threads.
class LocalHttpServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    // Listens at once. Answers 200 with an empty body until told otherwise.
    LocalHttpServer();
    explicit LocalHttpServer(ScriptedResponse response);
    ~LocalHttpServer();

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // 0 when the server could not start.
    int port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string host() const;
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string url(std::string_view pathAndQuery = "/") const;

    // The same answer to every request from now on.
    void setResponse(ScriptedResponse response);
    // An answer chosen per request; runs on a server thread.
    void setHandler(Handler handler);

    std::vector<RecordedRequest> requests() const;

    // Whether requests from now on are kept for requests(); they are unless
    // told otherwise. A long run turns it off so that the server's memory
    // does not grow with every request.
    void setRecording(bool recording);

    // Connections accepted so far, whether or not a request came on them.
    std::size_t connectionsAccepted() const { return m_connections.load(); }

    // Waits until every accepted connection has been closed by the server;
    // false when the time ran out first.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // Waits until `count` requests have been dealt with (answered, abandoned,
    // or stalling); false when the time ran out first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void acceptLoop();
    void serve(NativeSocket fd);
    void finish(std::size_t index, std::size_t bodyBytesSent, bool peerClosedEarly);

    NativeSocket m_listenFd = kNoSocket;
    NativeSocket m_stop[2] = {kNoSocket, kNoSocket};  // closing [1] stops every wait on [0]
    int m_port = 0;
    std::thread m_acceptThread;
    std::list<Worker> m_workers;  // touched by the accept thread only, until it ends
    std::atomic<std::size_t> m_connections{0};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_dealtWith = 0;
    std::size_t m_open = 0;  // connections accepted and not yet closed
    bool m_recording = true;
};

// A loopback port that is bound but not listening, so a connection to it is
// refused. Held until destroyed, so nothing else can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no port could be bound.
    int port() const { return m_port; }
    std::string url(std::string_view pathAndQuery = "/") const;

private:
    NativeSocket m_fd = kNoSocket;
    int m_port = 0;
};

// A loopback port whose queue of pending connections is full: the system
// drops further connection attempts without an answer, as a dead host on the
// way would, so a client waits until its connect time limit.
class UnansweringPort {
public:
    UnansweringPort();
    ~UnansweringPort();
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;

    // 0 when the queue could not be filled.
    int port() const { return m_port; }
    std::string url(std::string_view pathAndQuery = "/") const;

private:
    NativeSocket m_listener = kNoSocket;
    NativeSocket m_fillers[3] = {kNoSocket, kNoSocket, kNoSocket};
    int m_port = 0;
};

}  // namespace netclock::test
