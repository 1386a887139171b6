#pragma once

#include "platform/curl_http_client.h"
#include "platform/http_client.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace netclock {

class FileSystem;

// HttpClient that makes each request in a short-lived helper process,
// netclock-http, which runs CurlHttpClient and writes the body to a pipe.
//
// Why a process: in background mode netclock stays resident for days and
// makes one request every 30 minutes. libcurl and its chain of libraries
// (TLS, Kerberos, LDAP, ...) cost about 7 MiB of resident memory once
// loaded, and unloading them again does not give it back: OpenSSL and
// p11-kit are built never to unload. The helper takes all of it with it
// when it ends. It also runs without the program's right to set the clock,
// since a file capability does not pass through exec to a program that has
// none, so the code that reads the network never holds that right.
//
// Same behaviour as CurlHttpClient, whose limits it hands to the helper. The
// helper is started by its path as given, without a shell and without a
// search of PATH, with the program's environment (the proxy variables
// apply). Every failure of the helper gives the empty body: a path that is
// not absolute (never started), a helper that is missing or cannot run,
// that is killed, that ends with a non-zero status, that sends more than
// `maxBodyBytes`, or that is still running `kHelperGrace` after the total
// time limit (it is killed then). The helper is always waited for; no
// process and no file descriptor outlives get().
class ProcessHttpClient final : public HttpClient {
public:
    // Time allowed on top of the total time limit for starting the helper
    // and taking the body from it.
    static constexpr std::chrono::milliseconds kHelperGrace{5'000};

    explicit ProcessHttpClient(std::string helperPath,
                               std::chrono::milliseconds connectTimeout = CurlHttpClient::kDefaultConnectTimeout,
                               std::chrono::milliseconds totalTimeout = CurlHttpClient::kDefaultTotalTimeout,
                               std::size_t maxBodyBytes = CurlHttpClient::kDefaultMaxBodyBytes);

    std::string get(const std::string& url) override;

private:
    std::string m_helperPath;
    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_totalTimeout;
    std::size_t m_maxBodyBytes;
};

// The helper of this build: netclock-http in the module directory beside
// the running executable, as an absolute path taken from the executable's
// own path (/proc/self/exe), never from the environment or the working
// directory: a program with a file capability must not be led to run
// another file. Empty when the executable's directory is not known.
std::string defaultHttpHelperPath(FileSystem& files);

}  // namespace netclock
