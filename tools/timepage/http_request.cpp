/*
 * Reads an HTTP/1.x request head from the bytes received on a connection and decides whether to
 * wait for more, serve it or refuse it with a status. Each call to scanRequest starts over from
 * the first byte and keeps no state between calls. lineAt cuts the bytes into lines and
 * scanRequest skips empty lines before the request line. parseRequestLine then checks method,
 * target and version and fills the request. A loop over the header fields counts Host, keeps
 * Content-Length, notes Transfer-Encoding and looks for close in Connection, and final checks on
 * these set hasBody and keepAlive.
 */
#include "timepage/http_request.h"

#include <optional>

namespace netclock {
namespace {

bool isTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // Setting bit 0x20 maps an upper-case letter onto its lower-case form ('G' 0x47 to 'g' 0x67),
    // and only the 52 letters land in 'a'..'z' this way.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s)
{
    // An empty string is no token, so an empty method or a field line starting with a colon is
    // refused.
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

// ASCII only and independent of the locale, so bytes above 0x7F are left as they are.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

std::string_view trimSpaces(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// True when the comma-separated list holds `token`, compared without case.
bool listHasToken(std::string_view list, std::string_view token)
{
    // "Upgrade ,CLOSE" is checked as "Upgrade" and then "CLOSE", and the second matches; without a
    // comma, substr takes the whole rest.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (equalsIgnoringCase(trimSpaces(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Only state and errorStatus are set; headLength stays 0 and the request stays empty.
RequestScan invalid(int status)
{
    RequestScan scan;
    scan.state = ScanState::Invalid;
    scan.errorStatus = status;
    return scan;
}

// One line of the head without its line ending; nullopt when no LF has come
// yet. A CR anywhere but right before the LF makes the line malformed.
struct Line {
    std::string_view text;
    std::size_t next = 0;  // offset just past the LF
    bool bareCr = false;
};

std::optional<Line> lineAt(std::string_view data, std::size_t from)
{
    const std::size_t lf = data.find('\n', from);
    if (lf == std::string_view::npos)
        return std::nullopt;
    Line line;
    line.text = data.substr(from, lf - from);
    if (!line.text.empty() && line.text.back() == '\r')
        line.text.remove_suffix(1);
    // Any CR left after dropping one before the LF is a bare CR, e.g. "Host: h\rX: y" is marked
    // malformed.
    line.bareCr = line.text.find('\r') != std::string_view::npos;
    line.next = lf + 1;
    return line;
}

// Reads "METHOD SP target SP HTTP/1.x" into `request`; 0 when it is
// well-formed, otherwise the status to answer with.
int parseRequestLine(std::string_view line, HttpRequest& request)
{
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos)
        return 400;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so "GET  / HTTP/1.1" leaves an empty target and a trailing
    // space adds a third space; both give 400.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return 400;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);

    if (!isToken(method) || target.empty())
        return 400;
    // Spaces, control bytes and bytes of 0x7F or above are refused in the target.
    for (unsigned char c : target)
        if (c <= 0x20 || c >= 0x7F)
            return 400;

    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The version must be exactly eight bytes of the form HTTP/d.d, so "HTTP/1.10" and "http/1.1"
    // give 400 before the major digit is checked.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !isDigit(version[5]) || version[6] != '.' ||
        !isDigit(version[7]))
        return 400;
    // A well-formed version with another major digit, such as 2.0 or 0.9, gives 505 rather than
    // 400.
    if (version[5] != '1')
        return 505;
    // Any minor digit other than 0 is treated as 1, e.g. HTTP/1.9 is served as 1.1.
    request.minorVersion = version[7] == '0' ? 0 : 1;

    // Origin form "/path?query", absolute form "http://host/path?query",
    // and "*" for OPTIONS; nothing else names a resource here.
    std::string_view pathAndQuery;
    if (target.front() == '/') {
        pathAndQuery = target;
    } else if (startsWithIgnoringCase(target, "http://") || startsWithIgnoringCase(target, "https://")) {
        const std::string_view rest = target.substr(target.find("//") + 2);
        const std::size_t end = rest.find_first_of("/?");
        if (end == 0)
            return 400;  // no host
        pathAndQuery = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (target == "*" && method == "OPTIONS") {
        pathAndQuery = target;
    } else {
        return 400;
    }
    std::string_view path = pathAndQuery.substr(0, pathAndQuery.find('?'));
    request.method = std::string(method);
    request.target = std::string(target);
    request.path = path.empty() ? "/" : std::string(path);
    return 0;
}

}  // namespace

RequestScan scanRequest(std::string_view received, std::size_t maxHeadBytes)
{
    // Only the first maxHeadBytes bytes can belong to an acceptable head.
    const bool overLimit = received.size() >= maxHeadBytes;
    // A head ending at byte maxHeadBytes is still found, so only data beyond the limit is cut off;
    // when overLimit holds and no LF is found, the head is too long.
    const std::string_view data = received.substr(0, maxHeadBytes);

    std::size_t pos = 0;
    std::optional<Line> line;
    for (;;) {
        line = lineAt(data, pos);
        // A missing line while still in front of the request line becomes 414, and the same in the
        // field loop becomes 431.
        if (!line)
            return overLimit ? invalid(414) : RequestScan{};
        if (!line->text.empty() || line->bareCr)
            break;
        pos = line->next;  // an empty line before the request line
    }
    if (line->bareCr)
        return invalid(400);

    HttpRequest request;
    // The request line is judged as soon as its LF arrives, so "GARBAGE\r\n" is refused without
    // waiting for the rest of the head.
    if (const int status = parseRequestLine(line->text, request); status != 0)
        return invalid(status);
    pos = line->next;

    int hostFields = 0;
    std::optional<std::string_view> contentLength;
    bool transferEncoding = false;
    bool connectionClose = false;
    for (;;) {
        line = lineAt(data, pos);
        if (!line)
            return overLimit ? invalid(431) : RequestScan{};
        // pos moves past each line before it is checked, so after the empty line it is the head
        // length, including that line.
        pos = line->next;
        if (line->bareCr)
            return invalid(400);
        if (line->text.empty())
            break;

        const std::string_view field = line->text;
        // A field starting with white space is a folded continuation line,
        // which HTTP/1.1 no longer allows.
        const std::size_t colon = field.find(':');
        // A folded line has no token before its colon ("  continued" has no colon, "  X: y" a name
        // with spaces), and neither does "Host : h"; all give 400.
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon)))
            return invalid(400);
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = trimSpaces(field.substr(colon + 1));
        // Only tab among control bytes is allowed in a value, and bytes of 0x80 or above pass.
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return invalid(400);

        if (equalsIgnoringCase(name, "Host")) {
            ++hostFields;
        } else if (equalsIgnoringCase(name, "Content-Length")) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
                return invalid(400);
            // Repeated Content-Length fields must be the same text, so "5" and "05" differ and are
            // refused.
            if (contentLength && *contentLength != value)
                return invalid(400);
            contentLength = value;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            transferEncoding = true;
        } else if (equalsIgnoringCase(name, "Connection")) {
            // Close in any Connection field counts, even when a later Connection field does not
            // name it.
            connectionClose = connectionClose || listHasToken(value, "close");
        }
    }

    // Host is required in HTTP/1.1, exactly once; a request with both
    // framings is the classic smuggling shape and is refused.
    if ((request.minorVersion >= 1 && hostFields != 1) || hostFields > 1)
        return invalid(400);
    if (contentLength && transferEncoding)
        return invalid(400);

    // "000" holds only zeros and means no body, while "5" or any Transfer-Encoding means a body
    // follows.
    request.hasBody = transferEncoding ||
                      (contentLength && contentLength->find_first_not_of('0') != std::string_view::npos);
    // An HTTP/1.0 request is never kept alive, whatever its Connection field says.
    request.keepAlive = request.minorVersion >= 1 && !connectionClose;

    RequestScan scan;
    scan.state = ScanState::Complete;
    scan.headLength = pos;
    scan.request = std::move(request);
    return scan;
}

}  // namespace netclock
