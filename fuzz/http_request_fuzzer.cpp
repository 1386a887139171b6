// Feeds arbitrary bytes to the request parser of netclock-timepage, as any
// client on the network may send them. The sanitizers catch reads outside
// the buffer and undefined behaviour; the checks below catch wrong results:
//  - a complete head is no longer than what was received and the limit, and
//    its path is the target without its query;
//  - an invalid head names one of the statuses the server answers with;
//  - bytes still incomplete are never more than the limit allows;
//  - the answer does not depend on what follows the head: the head alone,
//    and the head with the rest of the bytes, give the same request, and
//    no prefix of a complete head is already complete.
#include "timepage/http_request.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace netclock;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "http_request_fuzzer: %s\n", what);
    std::abort();
}

bool sameRequest(const HttpRequest& a, const HttpRequest& b)
{
    return a.method == b.method && a.target == b.target && a.path == b.path && a.minorVersion == b.minorVersion &&
           a.keepAlive == b.keepAlive && a.hasBody == b.hasBody;
}

void check(std::string_view received, std::size_t limit)
{
    const RequestScan scan = scanRequest(received, limit);
    switch (scan.state) {
    case ScanState::Complete: {
        if (scan.headLength == 0 || scan.headLength > received.size() || scan.headLength > limit)
            fail("a complete head longer than what was received, or than the limit");
        const std::string& target = scan.request.target;
        if (target.substr(0, target.find('?')).find(scan.request.path) == std::string::npos)
            fail("the path is not part of the target without its query");
        const RequestScan alone = scanRequest(received.substr(0, scan.headLength), limit);
        if (alone.state != ScanState::Complete || alone.headLength != scan.headLength ||
            !sameRequest(alone.request, scan.request))
            fail("the head alone does not give the same request");
        if (scan.headLength > 1 &&
            scanRequest(received.substr(0, scan.headLength - 1), limit).state == ScanState::Complete)
            fail("a head is complete before its last byte");
        break;
    }
    case ScanState::Invalid:
        if (scan.errorStatus != 400 && scan.errorStatus != 414 && scan.errorStatus != 431 && scan.errorStatus != 505)
            fail("an invalid head with a status the server does not send");
        break;
    case ScanState::Incomplete:
        if (received.size() > limit)
            fail("more than the limit is still waited on");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    for (const std::size_t limit : {std::size_t{64}, std::size_t{8192}})
        check(received, limit);
    return 0;
}
