#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace netclock {

// What the time page server needs to know of one HTTP/1.x request head.
struct HttpRequest {
    std::string method;      // as sent; methods are case-sensitive
    std::string target;      // the request target as sent
    std::string path;        // the target's path without its query: "/" for "/?1234"
    int minorVersion = 1;    // HTTP/1.0 or HTTP/1.1 (a later 1.x counts as 1.1)
    bool keepAlive = false;  // the client lets the connection stay open after the reply
    bool hasBody = false;    // a body follows the head (Content-Length above 0, or Transfer-Encoding)
};

enum class ScanState {
    Incomplete,  // the head has not ended yet; wait for more bytes
    Complete,    // a well-formed head; `request` and `headLength` are set
    Invalid,     // malformed or too long; answer with `errorStatus` and close
};

struct RequestScan {
    ScanState state = ScanState::Incomplete;
    std::size_t headLength = 0;  // Complete: bytes of the head, its closing empty line included
    int errorStatus = 0;         // Invalid: 400, 414 (request line too long), 431 (head too long) or 505
    HttpRequest request;         // Complete
};

// Looks at the bytes received so far on a connection, starting where a
// request starts. Lines end in LF or CR LF; empty lines in front of the
// request line are skipped. A head that has not ended within `maxHeadBytes`
// bytes is Invalid, and so is a request line that is complete and malformed,
// even before the rest of the head has arrived. Reads only `received`.
RequestScan scanRequest(std::string_view received, std::size_t maxHeadBytes);

}  // namespace netclock
