/*
 * Turns a parsed request, or a status for a request that cannot be served, into the complete bytes
 * of an HTTP/1.1 response. replyTo decides the status, whether the body goes out and whether the
 * connection closes, while errorReply always closes. Both pass to makeReply, which writes the
 * status line, a Date field from httpDate, the content fields, Cache-Control, Allow on 405 and
 * Connection: close when closing. reasonPhrase feeds both the status line and the plain-text
 * bodies, so the two always name the same phrase.
 */
#include "timepage/http_reply.h"

#include "timepage/time_page.h"

namespace netclock {
namespace {

// The reason phrase of a status code the server sends ("OK", "Bad
// Request", ...), "Error" for any other.
std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

// The body goes out only when `withBody`; Content-Length always tells its size,
// so a HEAD reply has the same fields as the GET reply.
HttpReply makeReply(int status, std::string_view contentType, const std::string& body, bool withBody,
                    bool closeConnection, const std::tm& utc)
{
    HttpReply reply;
    reply.status = status;
    reply.closeConnection = closeConnection;
    std::string& out = reply.bytes;
    out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
    out += "Date: " + httpDate(utc) + "\r\n";
    out += "Content-Type: " + std::string(contentType) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    // Only closing is announced; a reply on a connection that stays open carries no Connection
    // field at all.
    if (closeConnection)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (withBody)
        out += body;
    return reply;
}

// Body of a plain-text reply, e.g. 405 gives "405 Method Not Allowed" plus CRLF, 24 bytes in all.
std::string plainBody(int status)
{
    return std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
}

constexpr std::string_view kPlainText = "text/plain; charset=US-ASCII";

}  // namespace

HttpReply replyTo(const HttpRequest& request, const std::tm& local, const std::tm& utc)
{
    // The body a client sent stays unread behind the head, so the connection is closed rather than
    // letting those bytes be scanned as the next request.
    const bool close = !request.keepAlive || request.hasBody;
    const bool head = request.method == "HEAD";
    // The comparison is case-sensitive, so "get" or "Head" is answered with 405.
    if (request.method != "GET" && !head)
        return makeReply(405, kPlainText, plainBody(405), true, close, utc);
    // Whatever the path: a time service has one page.
    return makeReply(200, "text/html; charset=GBK", timePage(local), !head, close, utc);
}

HttpReply errorReply(int status, const std::tm& utc)
{
    return makeReply(status, kPlainText, plainBody(status), true, true, utc);
}

std::string httpDate(const std::tm& utc)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A field outside its range falls back to Sun or Jan instead of indexing past the tables.
    const char* day = (utc.tm_wday >= 0 && utc.tm_wday < 7) ? kDays[utc.tm_wday] : "Sun";
    const char* month = (utc.tm_mon >= 0 && utc.tm_mon < 12) ? kMonths[utc.tm_mon] : "Jan";
    // Widened before adding 1900 so a very large tm_year cannot overflow int; a year under four
    // digits gets leading zeros, e.g. tm_year -1895 gives "0005".
    std::string year = std::to_string(static_cast<long long>(utc.tm_year) + 1900);
    if (year.size() < 4)
        year.insert(0, 4 - year.size(), '0');
    return std::string(day) + ", " + twoDigits(utc.tm_mday) + " " + month + " " + year + " " +
           twoDigits(utc.tm_hour) + ":" + twoDigits(utc.tm_min) + ":" + twoDigits(utc.tm_sec) + " GMT";
}

}  // namespace netclock
