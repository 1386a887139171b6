/*
 * Builds throwaway OpenSSL keys and X.509 certificates in memory, and runs an HTTPS server on
 * loopback that answers each connection with one fixed response. The authority, the certificates
 * it issues and self-signed ones all come from makeCertificate, and they are handed around only as
 * PEM text, so issue parses the authority back from PEM on every call. The TlsTestServer
 * constructor loads the credentials into an SSL context, binds a loopback port the kernel chooses
 * and starts serve on a thread of its own. The destructor sets m_stop and joins that thread before
 * it closes the listener and frees the context, because serve uses both until it returns.
 * m_answered is shared between the two threads and is counted before each reply.
 */
#include "support/tls_test_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace netclock::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey()
{
    // EVP_EC_gen makes a new P-256 key on every call, so no two certificates made here share a
    // key.
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

std::string pemOfKey(EVP_PKEY* key)
{
    // The key is written as unencrypted PEM (no cipher, no password) into a memory BIO.
    // BIO_get_mem_data only points into the BIO's buffer, so the bytes are copied into the string
    // before the BIO is freed at the end of the scope.
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOfCertificate(X509* certificate)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Setting both issuer and subject in the context lets values that depend on them, such as "hash"
// for the subject key identifier, be worked out. A value the configuration parser rejects, such as
// a malformed names string, throws instead of yielding a certificate without that extension. The
// index -1 appends the extension at the end of the list.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        throw std::runtime_error("bad test certificate extension " + value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `signer` (issued by
// `issuer`, or by itself when that is null).
Certificate makeCertificate(EVP_PKEY* key, const std::string& commonName, TestValidity validity, bool authority,
                            const std::string& names, X509* issuer, EVP_PKEY* signer)
{
    Certificate certificate(X509_new(), &X509_free);
    // Version value 2 means X.509 v3, the version that can carry the extensions added below.
    X509_set_version(certificate.get(), 2);
    // The serial is 8 random bytes with the top bit cleared, so it always encodes as a positive
    // ASN.1 INTEGER. For example, a first byte of 0xF3 becomes 0x73.
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(validity.from));
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(validity.until));
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // When there is no issuer, the issuer name is the certificate's own subject name. issuedBy
    // then points at the certificate itself, so the extension context treats it as self-issued.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* const issuedBy = issuer ? issuer : certificate.get();
    // An authority gets CA:TRUE and keyCertSign so that verifiers accept it as a signer. Any other
    // certificate gets CA:FALSE and serverAuth so that it is valid only as a TLS server
    // certificate.
    if (authority) {
        addExtension(certificate.get(), issuedBy, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), issuedBy, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), issuedBy, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), issuedBy, NID_ext_key_usage, "serverAuth");
    }
    addExtension(certificate.get(), issuedBy, NID_subject_key_identifier, "hash");
    // The authority passes "", so it gets no subjectAltName.
    if (!names.empty())
        addExtension(certificate.get(), issuedBy, NID_subject_alt_name, names);
    // For a self-signed certificate, signer is the certificate's own key.
    X509_sign(certificate.get(), signer, EVP_sha256());
    return certificate;
}

// The result holds null when the PEM does not parse; the TlsTestServer constructor checks for
// this.
Certificate certificateOf(const std::string& pem)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                       &BIO_free);
    return Certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
}

Key keyOf(const std::string& pem)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                       &BIO_free);
    return Key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

}  // namespace

// The validity runs from one day before now to 365 days after now. For example, now = 1,000,000
// gives {913,600, 32,536,000}.
TestValidity validAroundNow()
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    return {now - 86'400, now + 365 * 86'400};
}

// The authority is self-signed: key and signer are the same key, with no issuer and no
// subjectAltName.
TestCertificateAuthority::TestCertificateAuthority(const std::string& name, TestValidity validity)
{
    const Key key = newKey();
    const Certificate certificate = makeCertificate(key.get(), name, validity, true, "", nullptr, key.get());
    m_own = {pemOfKey(key.get()), pemOfCertificate(certificate.get())};
}

// Only PEM is stored in m_own, so the authority's certificate and key are parsed again here on
// each call. The common name is fixed; the names a client checks go into subjectAltName.
TestCredentials TestCertificateAuthority::issue(const std::string& names, TestValidity validity) const
{
    const Key key = newKey();
    const Certificate issuer = certificateOf(m_own.certificatePem);
    const Key issuerKey = keyOf(m_own.keyPem);
    const Certificate certificate =
        makeCertificate(key.get(), "netclock test server", validity, false, names, issuer.get(), issuerKey.get());
    return {pemOfKey(key.get()), pemOfCertificate(certificate.get())};
}

TestCredentials selfSignedCertificate(const std::string& names, TestValidity validity)
{
    const Key key = newKey();
    const Certificate certificate =
        makeCertificate(key.get(), "netclock self-signed", validity, false, names, nullptr, key.get());
    return {pemOfKey(key.get()), pemOfCertificate(certificate.get())};
}

// Content-Length counts bytes of the body. "Connection: close" matches serve, which closes the
// connection after one reply.
std::string okResponse(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TlsTestServer::TlsTestServer(const TestCredentials& credentials, std::string response)
    : m_response(std::move(response))
{
    // m_context is stored before any check, so the destructor frees it even when setup stops
    // early. Every failure returns with m_port still 0 and no thread started, which is what port()
    // reports.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    m_context = context;
    const Certificate certificate = certificateOf(credentials.certificatePem);
    const Key key = keyOf(credentials.keyPem);
    if (!context || !certificate || !key || SSL_CTX_use_certificate(context, certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, key.get()) != 1)
        return;

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Leaving sin_port at zero makes bind pick a free port; getsockname then reads that port back
    // into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // The thread starts last, after the listener is bound and listening and m_port is set.
    m_thread = std::thread([this] { serve(); });
}

// The stop flag is seen within the 50 ms poll timeout, but a connection that is already being
// served can hold the join for up to its 5 s socket timeouts.
TlsTestServer::~TlsTestServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

std::string TlsTestServer::url(const std::string& pathAndQuery) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

void TlsTestServer::serve()
{
    // A client that refuses the certificate closes the connection; writing
    // to it then fails with EPIPE on this thread instead of ending the
    // test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!m_stop) {
        // The 50 ms poll keeps the loop checking m_stop, rather than blocking inside accept4 with
        // no way to end it.
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // A client that stalls cannot hold the server past the test.
        timeval limit{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[2048];
            // The loop reads until the blank line that ends the request head, or until 64 KiB have
            // arrived. Any request body is ignored.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // Only a request with a complete head is answered. A failed or truncated read goes
            // straight to shutdown and is not counted.
            if (request.find("\r\n\r\n") != std::string::npos) {
                ++m_answered;  // before the answer, which the client may see at once
                SSL_write(ssl, m_response.data(), static_cast<int>(m_response.size()));
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // Clearing this thread's OpenSSL error queue keeps the errors of a refused handshake from
        // carrying over to the next connection.
        ERR_clear_error();
        ::close(connection);
    }
}

}  // namespace netclock::test
