#!/usr/bin/env python3
"""A loopback time service for the end-to-end tests and the figures of
--precise, where a page of its own, a status, a delay or a clock that is
off are needed (testing.TimeService runs it in a thread of the driver);
netclock-timepage serves the plain time page of this host's clock now.

Serves a GBK time page for every GET, whatever the path, so it can stand in
for the time service directly (http://127.0.0.1:PORT/?N) or be reached as an
HTTP proxy (http_proxy=http://127.0.0.1:PORT, request line
"GET http://time.example.com/?N HTTP/1.1"), which keeps the URL on the wire
the real one. Records every request line, one per line, in --record.

    time_service.py [--port N] [--record FILE] [--page FILE] [--ready FILE] [--offset SECONDS]

--page serves that file's bytes instead of a page with the current local
time. --ready receives the chosen port once the service listens.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import time


# A page of a fixed time, 4 March 2012 12:34:56 (as netclock-sync reports
# it), in GBK.
FIXED_TIME = "2012-03-04T12:34:56"
FIXED_PAGE = ("<html>\r\n<head><title>Time</title></head>\r\n<body>\r\n"
              "<p>2012年3月4日<br />12:34:56<br /></p>\r\n</body>\r\n</html>\r\n").encode("gbk")


def time_line(now=None):
    """The time line of a moment (seconds since the epoch; None: now) in
    this process's time zone, as text."""
    t = time.localtime(now)
    return "<p>%d年%d月%d日<br />%d:%02d:%02d<br /></p>" % (
        t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def time_page(now=None):
    html = ("<html>\r\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
            "<title>Time</title></head>\r\n<body>\r\n<h3>标准时间</h3>\r\n" + time_line(now) +
            "\r\n</body>\r\n</html>\r\n")
    return html.encode("gbk")


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1: clients that keep the connection for further requests
    # (htpdate does) get their answers on it.
    protocol_version = "HTTP/1.1"

    def do_HEAD(self):
        self.do_GET(head=True)

    def do_GET(self, head=False):
        if self.server.record:
            with open(self.server.record, "a", encoding="latin-1") as f:
                f.write(self.requestline + "\n")
        if self.server.delay:
            time.sleep(self.server.delay)
        # A test's own step before each answer (it may hold the answer, or
        # raise to drop the connection).
        if getattr(self.server, "before_answer", None):
            self.server.before_answer()
        if self.server.page is not None:
            with open(self.server.page, "rb") as f:
                body = f.read()
        else:
            body = time_page(time.time() + self.server.offset)
        self.send_response(self.server.status)
        self.send_header("Content-Type", "text/html; charset=GBK")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def date_time_string(self, timestamp=None):
        # The Date header runs on the service's clock, offset like its page.
        return super().date_time_string(time.time() + self.server.offset if timestamp is None else timestamp)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_server(port=0, record=None, page=None, delay=0.0, status=200, offset=0.0, tls=None):
    """A server on 127.0.0.1 (port 0: a free one); call serve_forever().
    With `delay`, each answer waits that many seconds; `status` is the
    status code of every answer; `offset` seconds are added to its clock
    (the page's time and the Date header). All may be changed while it
    serves. `tls`, a pair of PEM files (certificate chain, key), makes it
    HTTPS."""
    server = Server(("127.0.0.1", port), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.record = record
    server.page = page
    server.delay = delay
    server.status = status
    server.offset = offset
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--page")
    parser.add_argument("--ready")
    parser.add_argument("--offset", type=float, default=0.0, help="seconds added to the service's clock")
    args = parser.parse_args()
    server = make_server(args.port, args.record, args.page, offset=args.offset)
    if args.ready:
        tmp = args.ready + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(server.server_address[1]))
        os.replace(tmp, args.ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
