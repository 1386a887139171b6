/* The floor for one sync as a whole process: one libcurl GET of the URL in
 * argv[1], with the options netclock-sync's request sets (a plain GET, HTTP
 * only, redirects over HTTP, the same time and size limits, no signals),
 * the body written to standard output, and nothing else: no settings, no
 * `log`, no clock. Plain C, so that the floor carries no C++ runtime.
 * Exit code 0 when a body came, 1 when none did, 2 for a wrong command
 * line. */
#include <curl/curl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct body {
    char* data;
    size_t size;
};

static size_t append(char* data, size_t size, size_t count, void* user)
{
    struct body* body = user;
    const size_t bytes = size * count;
    char* grown = realloc(body->data, body->size + bytes);
    if (grown == NULL)
        return 0;
    memcpy(grown + body->size, data, bytes);
    body->data = grown;
    body->size += bytes;
    return bytes;
}

int main(int argc, char* argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: minimal_curl_get URL\n");
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    CURL* curl = curl_easy_init();
    if (curl == NULL)
        return 1;
    struct body body = {NULL, 0};
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)(4 * 1024 * 1024));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const int fetched = curl_easy_perform(curl) == CURLE_OK && body.size > 0;
    curl_easy_cleanup(curl);
    if (fetched)
        fwrite(body.data, 1, body.size, stdout);
    free(body.data);
    return fetched ? 0 : 1;
}
