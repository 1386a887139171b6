#pragma once

#include "timepage/http_request.h"

#include <ctime>
#include <string>

namespace netclock {

// One response, ready to send.
struct HttpReply {
    int status = 0;
    std::string bytes;             // status line, header fields and, except for HEAD, the body
    bool closeConnection = false;  // the server closes the connection once the bytes are sent
};

// The answer to a well-formed request at one moment, given as local time for
// the page and as UTC for the Date field. GET or HEAD of any path, with any
// query, gives the time page as text/html; charset=GBK; any other method
// gives 405 with "Allow: GET, HEAD". Every reply says
// "Cache-Control: no-store". The connection is closed after the reply when
// the client did not ask to keep it, or when it sent a body, which the
// server does not read.
HttpReply replyTo(const HttpRequest& request, const std::tm& local, const std::tm& utc);

// The answer to a request that cannot be served (400, 408, 414, 431, 505),
// a short plain-text body; the connection is always closed after it.
HttpReply errorReply(int status, const std::tm& utc);

// The IMF-fixdate form of a UTC time for the Date field,
// e.g. "Sun, 13 Dec 2026 06:05:09 GMT". Independent of the locale.
std::string httpDate(const std::tm& utc);

}  // namespace netclock
