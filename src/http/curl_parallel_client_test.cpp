/*
 * Tests CurlParallelClient against local servers. It covers the shared parallel contract, HTTPS
 * verification of certificates of several kinds against a test CA, a redirect from HTTPS to plain
 * HTTP, and an extra CA text that holds no certificate. The HTTPS cases pass the test CA's PEM as
 * extraCaPem. Their limits are 2000 ms to connect, 5000 ms in all and 65536 bytes of body.
 */
#include "http/curl_parallel_client.h"

#include "support/local_http_server.h"
#include "support/parallel_client_contract.h"
#include "support/tls_test_server.h"

#include <gtest/gtest.h>

#include <ctime>

namespace netclock {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::RefusingPort;
using test::ScriptedResponse;
using test::TestCertificateAuthority;
using test::TestValidity;
using test::TlsTestServer;

// Seconds in a 365-day year: 31'536'000.
constexpr std::int64_t kYear = 365 * 86'400;

TEST(CurlParallelClient, AsksEveryServiceAtOnceAndAnswersInOrder)
{
    CurlParallelClient client;
    test::expectEveryServiceAskedAtOnce(client);
}

TEST(CurlParallelClient, HttpsIsVerifiedAndAnswersWithTheCertificatesValidity)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // A CA valid long before and after its servers' certificates.
    const TestCertificateAuthority authority("netclock test CA", {now - 10 * kYear, now + 10 * kYear});
    // This CA's PEM is never given to the client, so its certificates chain to nothing the client
    // trusts.
    const TestCertificateAuthority stranger("someone else's CA");
    // Valid from three years ago until two years ago, so it lies wholly in the past and wholly
    // inside the CA's validity.
    const TestValidity expired{now - 3 * kYear, now - 2 * kYear};
    const TestValidity notYetValid{now + kYear, now + 2 * kYear};
    const char* const kLoopback = "IP:127.0.0.1,DNS:localhost";

    struct Case {
        const char* name;
        test::TestCredentials credentials;
        bool answered;
        const char* error;  // a part of it, when not answered
        TestValidity validity;
    };
    // Each case holds its credentials, whether the client must verify and answer, a part of the
    // expected error, and the validity the answer must report.
    const Case cases[] = {
        {"a certificate from the trusted CA", authority.issue(kLoopback), true, "", test::validAroundNow()},
        // libcurl's own words, after ours, differ a little from version to
        // version ("target host name" in 7.88, "target ipv4 address" in 8).
        {"another host's certificate", authority.issue("DNS:time.example.com"), false,
         "no alternative certificate subject name matches target", {}},
        {"an unknown CA", stranger.issue(kLoopback), false, "unable to get local issuer certificate", {}},
        {"a self-signed certificate", test::selfSignedCertificate(kLoopback), false, "self-signed certificate", {}},
        // Dates are not the connection's to judge: this clock may be wrong.
        {"an expired certificate", authority.issue(kLoopback, expired), true, "", expired},
        {"a certificate not valid yet", authority.issue(kLoopback, notYetValid), true, "", notYetValid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(c.credentials, test::okResponse("the page"));
        ASSERT_NE(0, server.port());
        // A new client for each case. The braces give connect, total and maxBodyBytes in that
        // order.
        CurlParallelClient client({2000ms, 5000ms, 65536}, authority.certificatePem());

        const std::vector<TimedResponse> answers = client.getAll({server.url("/?7")});

        ASSERT_EQ(1u, answers.size());
        const TimedResponse& answer = answers[0];
        // The expired and not-yet-valid cases must still be verified, because the handshake does
        // not check dates.
        EXPECT_EQ(c.answered, answer.verified) << answer.response.error;
        if (c.answered) {
            EXPECT_EQ("the page", answer.response.body);
            // The overlap of the server's and the CA's validity, which
            // holds the server's.
            EXPECT_EQ(c.validity.from, answer.validFrom);
            EXPECT_EQ(c.validity.until, answer.validUntil);
            EXPECT_EQ(1, server.answered());
        } else {
            EXPECT_EQ("", answer.response.body);
            // rfind(prefix, 0) == 0 holds only when the error starts with the prefix that
            // responseOf gives a rejected peer.
            EXPECT_EQ(0u, answer.response.error.rfind("the service's certificate was not accepted: ", 0))
                << answer.response.error;
            EXPECT_NE(std::string::npos, answer.response.error.find(c.error)) << answer.response.error;
            // The handshake failed, so the server never received a request to answer.
            EXPECT_EQ(0, server.answered());
        }
    }
}

TEST(CurlParallelClient, AnHttpsServiceIsNeverLeftForPlainHttp)
{
    const TestCertificateAuthority authority("netclock test CA");
    LocalHttpServer plain(ScriptedResponse::ok("plain page"));
    ASSERT_NE(0, plain.port());
    // The HTTPS server answers every request with a 302 pointing at the plain HTTP server.
    TlsTestServer server(authority.issue("IP:127.0.0.1"),
                         "HTTP/1.1 302 Found\r\nLocation: " + plain.url("/") + "\r\nContent-Length: 0\r\n\r\n");
    ASSERT_NE(0, server.port());
    CurlParallelClient client({2000ms, 5000ms, 65536}, authority.certificatePem());

    const std::vector<TimedResponse> answers = client.getAll({server.url("/")});

    EXPECT_EQ("a redirect away from HTTPS", answers.at(0).response.error);
    EXPECT_FALSE(answers.at(0).verified);
    // The redirect was refused before any connection to the plain server.
    EXPECT_EQ(0u, plain.requests().size());
}

TEST(CurlParallelClient, ACaFileWithoutCertificatesTrustsNothingMore)
{
    const TestCertificateAuthority authority("netclock test CA");
    TlsTestServer server(authority.issue("IP:127.0.0.1"), test::okResponse("the page"));
    ASSERT_NE(0, server.port());
    // The text parses as no PEM certificate, so prepareTls adds none and returns
    // CURLE_SSL_CACERT_BADFILE.
    CurlParallelClient client({2000ms, 5000ms, 65536}, "not a certificate");

    const std::vector<TimedResponse> answers = client.getAll({server.url("/")});

    EXPECT_EQ("the CA file holds no certificate that could be read", answers.at(0).response.error);
    // The TLS setup fails before the handshake, so the server answers nothing.
    EXPECT_EQ(0, server.answered());
}

}  // namespace
}  // namespace netclock
