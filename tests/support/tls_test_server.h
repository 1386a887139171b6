#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace netclock::test {

// A private key and its certificate, both PEM.
struct TestCredentials {
    std::string keyPem;
    std::string certificatePem;
};

// Validity of a test certificate: seconds since 1970 UTC.
struct TestValidity {
    std::int64_t from = 0;
    std::int64_t until = 0;
};

// The validity of a certificate made now for a year, a day back to a year on.
TestValidity validAroundNow();

// A certificate authority made by the test, in memory: a fresh key each
// time, so that nothing outside the test trusts it.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& name, TestValidity validity = validAroundNow());

    const std::string& certificatePem() const { return m_own.certificatePem; }

    // A server certificate for `names` ("IP:127.0.0.1", "DNS:localhost"),
    // signed by this authority.
    TestCredentials issue(const std::string& names, TestValidity validity = validAroundNow()) const;

private:
    TestCredentials m_own;
};

// A certificate for `names` signed by its own key.
TestCredentials selfSignedCertificate(const std::string& names, TestValidity validity = validAroundNow());

// An HTTPS server on 127.0.0.1 (a free port) that answers every request
// with `response` (the whole HTTP response, head and body), one
// connection at a time, until it is destroyed. A client that refuses the
// certificate simply ends the handshake.
class TlsTestServer {
public:
    TlsTestServer(const TestCredentials& credentials, std::string response);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    // 0 when it could not start.
    int port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string url(const std::string& pathAndQuery = "/") const;
    // Requests answered so far.
    int answered() const { return m_answered.load(); }

private:
    void serve();

    void* m_context = nullptr;  // SSL_CTX
    int m_listener = -1;
    int m_port = 0;
    std::string m_response;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

// An HTTP/1.1 200 answer with `body`, closing the connection.
std::string okResponse(const std::string& body);

}  // namespace netclock::test
