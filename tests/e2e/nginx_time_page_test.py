#!/usr/bin/python3
"""The time page from nginx: the example site (packaging/nginx), run by
nginx as a normal process on a free loopback port, serves the page
netclock-timepage serves, to the byte, for every path and query, uncached;
and netclock-sync reads this host's local time from it.

    nginx_time_page_test.py --site DIR --timepage FILE --sync FILE

DIR holds the example site and its page; FILE are netclock-timepage and
netclock-sync. Everything runs in a time zone eight hours east of UTC (a
POSIX TZ rule, which nginx keeps from its environment), so that a page in
UTC would show. Exits 77 (skipped) when nginx is not installed.
"""
import argparse
import http.client
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import (PROXY_VARIABLES, SKIP, WITHOUT_CLOCK_RIGHT, Failure, NginxSite, TimePageServer,  # noqa: E402
                     check, copy_program, find_nginx, report_of, run, small_environment, write_settings)
from time_service import time_line  # noqa: E402

ZONE = "XST-8"
PAGE = NginxSite.PAGE
TIME_LINE = re.compile(rb"<p>(\d+)\xc4\xea(\d+)\xd4\xc2(\d+)\xc8\xd5<br />(\d+):(\d\d):(\d\d)<br /></p>")
# The paths and queries a client may ask for: netclock's /?N, a browser's
# home page and guesses, a request for the absolute URL as a proxy gets it.
TARGETS = ("/?1234", "/?1", "/", "/index.html", "/favicon.ico", "/a/b/c?x=1&y=2", "/time.shtml",
           "http://time.example.com/?42")


def expected_line(seconds):
    """The time line for a moment, in this process's zone (the same TZ)."""
    return time_line(seconds).encode("gbk")


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-cased name -> value
        self.body = body


def fetch(port, target, method="GET"):
    """One request on a connection of its own; chunked bodies are joined."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, target, headers={"Host": "time.example.com"})
        response = connection.getresponse()
        body = response.read()
        return Reply(response.status, {k.lower(): v for k, v in response.getheaders()}, body)
    finally:
        connection.close()


def same_second(first, second):
    """Fetches from both in the same second of this host's clock: both pages
    were made in it. Tries again when the second turned between them."""
    for _ in range(20):
        before = time.time()
        a, b = first(), second()
        after = time.time()
        if int(before) == int(after):
            return a, b, int(before)
        time.sleep(0.05)
    raise Failure("no two fetches fell within one second in 20 tries")


def check_page_file(site_dir):
    """The page file is GBK (an editor's UTF-8 copy would not be), with CR LF
    line ends, and its time line asks for the form netclock reads."""
    with open(os.path.join(site_dir, PAGE), "rb") as f:
        page = f.read()
    try:
        page.decode("gbk")
    except UnicodeDecodeError as error:
        raise Failure("%s is not GBK: %s" % (PAGE, error))
    check("年".encode("gbk") in page and "年".encode("utf-8") not in page, PAGE + " does not hold 年 in GBK")
    check(page.count(b"\n") == page.count(b"\r\n"), PAGE + " has lines that do not end in CR LF")
    line = [text for text in page.split(b"\r\n") if "年".encode("gbk") in text]
    check(len(line) == 1 and b'timefmt="%Y\xc4\xea%-m\xd4\xc2%-d\xc8\xd5<br />%-H:%M:%S"' in line[0]
          and b'var="date_local"' in line[0], "%s: the time line is %r" % (PAGE, line))


def check_same_page(nginx, timepage):
    """Every target gets netclock-timepage's page, byte for byte in the same
    second, uncached; HEAD gets the fields alone."""
    for target in TARGETS:
        ours, theirs, second = same_second(lambda: fetch(nginx.port, target), lambda: fetch(timepage.port, "/"))
        where = "nginx, GET %s" % target
        check(ours.headers.get("server") == "nginx", "%s: answered by %r, not nginx" % (where,
                                                                                   ours.headers.get("server")))
        check(ours.status == 200, "%s: status %d" % (where, ours.status))
        check(ours.headers.get("content-type") == "text/html; charset=GBK",
              "%s: Content-Type %r" % (where, ours.headers.get("content-type")))
        check("no-store" in ours.headers.get("cache-control", ""),
              "%s: Cache-Control %r" % (where, ours.headers.get("cache-control")))
        for validator in ("last-modified", "etag", "expires"):
            check(validator not in ours.headers, "%s: sends %s: %r" % (where, validator, ours.headers.get(validator)))
        check(theirs.status == 200, "netclock-timepage: status %d" % theirs.status)
        found = TIME_LINE.search(ours.body)
        check(found is not None, "%s: no time line in %r" % (where, ours.body))
        check(found.group(0) == expected_line(second), "%s: time line %r, the local time was %r"
              % (where, found.group(0), expected_line(second)))
        check(found.group(0) == TIME_LINE.search(theirs.body).group(0), "%s: time line %r, netclock-timepage's %r"
              % (where, found.group(0), TIME_LINE.search(theirs.body).group(0)))
        check(ours.body == theirs.body, "%s: the page differs from netclock-timepage's:\n%r\n%r"
              % (where, ours.body, theirs.body))

    head = fetch(nginx.port, "/?7", "HEAD")
    check(head.status == 200 and head.body == b"" and head.headers.get("content-type") == "text/html; charset=GBK"
          and "no-store" in head.headers.get("cache-control", ""),
          "nginx, HEAD: %d %r %r" % (head.status, head.headers, head.body))


def check_sync_reads_it(sync, nginx, work):
    """netclock-sync, started without the right to set the clock, asks nginx
    and reports the local time now."""
    copy = copy_program(sync, os.path.join(work, "bin"))  # netclock-sync writes `log` beside itself
    settings = os.path.join(work, "netclock.conf")
    host = "127.0.0.1:%d" % nginx.port
    write_settings(settings, host)
    result = run([WITHOUT_CLOCK_RIGHT, copy, "--query", "--format=kv"],
                 env=small_environment(TZ=ZONE, NETCLOCK_CONFIG=settings), timeout=60)
    done = time.time()
    check(result.returncode == 0, "netclock-sync --query: exit %d, %r %r" % (result.returncode, result.stdout,
                                                                          result.stderr))
    report = report_of(result.stdout)
    check(report.get("host") == host, "netclock-sync asked %r, not %s" % (report.get("host"), host))
    shown = report.get("network_time", "")
    try:
        local = time.strptime(shown, "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        raise Failure("netclock-sync reported no network time: %r" % result.stdout)
    seconds = time.mktime(local)  # in this process's zone, the same TZ
    check(abs(seconds - done) <= 2, "netclock-sync read %s from nginx; the local time was %s"
          % (shown, time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(done))))
    print("netclock-sync read %s from nginx" % shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--timepage", required=True)
    parser.add_argument("--sync", required=True)
    args = parser.parse_args()
    nginx_program = find_nginx()
    if nginx_program is None:
        print("skipped: nginx is not installed (apt-get install nginx-light)")
        return SKIP
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)
    os.environ["TZ"] = ZONE
    time.tzset()

    work = tempfile.mkdtemp(prefix="netclock-nginx-test-")
    os.chmod(work, 0o755)  # nginx's worker runs as another user
    nginx = timepage = None
    try:
        check_page_file(args.site)
        nginx = NginxSite(nginx_program, os.path.join(work, "nginx"), site_dir=args.site)
        timepage = TimePageServer(args.timepage)
        check_same_page(nginx, timepage)
        check_sync_reads_it(args.sync, nginx, work)
        check(nginx.process.poll() is None, "nginx ended during the test:\n" + nginx.errors())
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        if nginx:
            print("nginx's error log:\n" + nginx.errors(), file=sys.stderr)
        return 1
    finally:
        if timepage:
            timepage.close()
        if nginx:
            nginx.close()
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
