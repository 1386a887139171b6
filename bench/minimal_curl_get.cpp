// The floor for one sync as a whole process: one libcurl GET of the URL in
// argv[1], with the options netclock-sync's request sets (a plain GET, HTTP
// only, redirects over HTTP, the same time and size limits, no signals),
// the body written to standard output, and nothing else: no settings, no
// `log`, no clock. Exit code 0 when a body came, 1 when none did, 2 for a
// wrong command line.
#include <curl/curl.h>

#include <cstdio>
#include <string>

namespace {

std::size_t append(char* data, std::size_t size, std::size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: minimal_curl_get URL\n");
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return 1;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30'000L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(4 * 1024 * 1024));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const bool fetched = curl_easy_perform(curl) == CURLE_OK && !body.empty();
    curl_easy_cleanup(curl);
    if (!fetched)
        return 1;
    std::fwrite(body.data(), 1, body.size(), stdout);
    return 0;
}
