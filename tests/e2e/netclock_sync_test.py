#!/usr/bin/python3
"""netclock-sync run for real: its command line, its reports and exit codes
against a loopback time service, and what its caller cannot make it do when
it holds a right the caller lacks.

    netclock_sync_test.py --sync FILE --probe FILE CASE

FILE are netclock-sync and a library that announces itself when loaded
(the probe). The whole script runs without the right to
set the clock (scripts/without-clock-right), so no run of netclock-sync can
set it: a setting pass reports that the clock refused.

The gained-rights cases give a copy of netclock-sync a harmless file
capability, CAP_NET_BIND_SERVICE, and run it as the user nobody: the kernel
starts it in the same secure-execution mode as with CAP_SYS_TIME. They run
in network and mount namespaces of their own: loopback only, and an /etc of
their own that holds the machine's settings file.
"""
import argparse
import calendar
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import (EXPIRED_FROM, TimeService, check, check_sync_reports, copy_program, free_port,  # noqa: E402
                     make_certificates, own_mount_namespace, own_network_namespace, report_of, run, run_case, scratch_for_every_user,
                     small_environment, spawn, wait_for, write_settings)
from time_service import FIXED_PAGE as PAGE, FIXED_TIME as PAGE_TIME  # noqa: E402
from prometheus_text import MetricsTextError, parse_metrics  # noqa: E402

FORGED_TIME = "2001-02-03T04:05:06"
FORGED_PAGE = "<p>2001年2月3日<br />04:05:06<br /></p>\r\n".encode("gbk")
# A local time that Europe/Berlin skips (summer time begins), but UTC has.
SKIPPED_IN_BERLIN = "<p>2021年3月28日<br />02:30:00<br /></p>\r\n".encode("gbk")
NO_RIGHT = "no right to set the clock (CAP_SYS_TIME)"
MACHINE_SETTINGS = "/etc/netclock/netclock.conf"
USAGE_EXIT = 64


class Workspace:
    """A scratch directory with a copy of netclock-sync in bin/, so that its
    `log` lands there; nobody may read and run it, wherever the build tree
    lies."""

    def __init__(self, sync):
        self.dir = scratch_for_every_user("netclock-sync-test-")
        self.bin = os.path.join(self.dir, "bin")
        self.sync = copy_program(sync, self.bin)
        self.log = os.path.join(self.bin, "log")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def environment(**variables):
    """The environment of a run of netclock-sync: leak checking is off in a
    sanitizer build, as the leak check cannot inspect a process that gained
    a right, and a preloaded library comes before the sanitizer's
    runtime."""
    return small_environment(leak_check=False, **variables)


def run_sync(command, env=None):
    return run(command, env=env if env is not None else environment(), timeout=60)


# --- Cases --------------------------------------------------------------------

def case_command_line(args):
    """--help and --version on stdout with exit code 0; anything else it does
    not know is refused with a message and exit code 64, before any
    request."""
    result = run_sync([args.sync, "--help"])
    check(result.returncode == 0, "--help: exit code %d" % result.returncode)
    check(result.stdout.startswith("Usage: netclock-sync") and "--query" in result.stdout and
          "--format" in result.stdout and "Exit status" in result.stdout, "--help says: " + result.stdout)
    check(result.stderr == "", "--help wrote to stderr: " + result.stderr)
    result = run_sync([args.sync, "--version"])
    check(result.returncode == 0 and re.match(r"^netclock-sync \d+\.\d+\.\d+\n$", result.stdout),
          "--version: %d %r" % (result.returncode, result.stdout))

    for arguments, message in ((["-autosettime"], "unknown option '-autosettime'"),
                               (["--query", "--settings"], "cannot go with"),
                               (["--format=xml"], "unknown format 'xml'"),
                               (["time.example.net"], "unexpected argument 'time.example.net'")):
        result = run_sync([args.sync, *arguments])
        check(result.returncode == USAGE_EXIT, "%r: exit code %d" % (arguments, result.returncode))
        check(result.stdout == "", "%r wrote to stdout: %r" % (arguments, result.stdout))
        check(message in result.stderr and "--help" in result.stderr, "%r: stderr %r" % (arguments, result.stderr))


def case_reports_and_exit_codes(args):
    """A read-only and a setting pass against a loopback service, in both
    forms of report; a service that is down; settings with mistakes."""
    work = Workspace(args.sync)
    service = TimeService(work.dir, "service", page=PAGE)
    try:
        settings = os.path.join(work.dir, "netclock.conf")
        write_settings(settings, service.host)
        env = environment(NETCLOCK_CONFIG=settings, TZ="UTC")

        page_moment = calendar.timegm(time.strptime(PAGE_TIME, "%Y-%m-%dT%H:%M:%S"))  # TZ=UTC
        runs = check_sync_reports(lambda *arguments: run_sync([work.sync, *arguments], env), service.host,
                                  NO_RIGHT, page_moment)
        check(len(service.requests()) == runs, "one request per run: %r" % service.requests())
        check(all(re.match(r"^GET /\?[1-9][0-9]{0,4} HTTP/1\.1$", line) for line in service.requests()),
              "requests: %r" % service.requests())
        with open(work.log, "rb") as f:
            check(f.read() == PAGE, "log does not hold the page")

        # Nothing listens: no network time, exit code 2.
        write_settings(settings, "127.0.0.1:%d" % free_port())
        result = run_sync([work.sync, "--format=kv"], env)
        check(result.returncode == 2, "service down: exit code %d" % result.returncode)
        check(report_of(result.stdout).get("network_time") == "none" and report_of(result.stdout).get("reason"),
              "service down: " + result.stdout)

        # Settings with mistakes: each named with its line, and the key
        # keeps its default, never half a value.
        with open(settings, "w") as f:
            f.write("time_host = http://%s/\ncalendar_host = calendar.test\nsearch-host = x\n" % service.host)
        result = run_sync([work.sync, "--settings"], env)
        check(result.returncode == 0, "--settings: exit code %d" % result.returncode)
        check("calendar_host = calendar.test" in result.stdout, "--settings said: " + result.stdout)
        check("time_host = http://" not in result.stdout, "a half-read host: " + result.stdout)
        check("%s:1: time_host is not a host" % settings in result.stderr and
              "%s:3: unknown key \"search-host\"" % settings in result.stderr, "stderr: " + result.stderr)
    finally:
        service.close()
        work.close()


def case_check_settings(args):
    """--check FILE reads a settings file and its drop-ins (FILE.d/*.conf)
    as netclock-sync holding the right would, fetching nothing: every
    rejected line and every rule a file or the directory breaks on stderr, a
    summary on stdout, exit code 1 for any of them. --settings then names
    the file each value came from: a later drop-in's over an earlier one's."""
    work = Workspace(args.sync)
    try:
        good = "time_host = 127.0.0.1\nprecise = yes\n"
        bad_lines = "time_host = http://127.0.0.1/\ncolour = red\nprecise = yes\n"
        later_wins = {"10-early.conf": ("precise = no\nsearch_host = early.test\n", 0, 0o644),
                      "20-late.conf": ("search_host = late.test\n", 0, 0o644)}
        # Not named .conf: never read, whatever it holds or whoever owns it.
        passed_over = {"30-off.conf.disabled": ("colour = red\n", 65534, 0o666), "README": ("notes\n", 0, 0o644)}
        not_roots = "must be owned by root and not writable"
        # (name, content or None for a directory, owner, mode,
        #  drop-ins: None, or (files {name: (content, owner, mode)}, directory owner, mode, a link to it or not),
        #  exit code, stdout, what stderr holds, what --settings shows)
        cases = [
            ("good", good, 0, 0o644, None, 0, "good", [], ["precise = yes"]),
            ("bad lines", bad_lines, 0, 0o644, None, 1, "2 problems", [":1: time_host is not a host",
                                                                        ":2: unknown key"], []),
            ("group may write", good, 0, 0o664, None, 1, "1 problem", [not_roots], []),
            ("owned by another", good, 65534, 0o644, None, 1, "1 problem", [not_roots], []),
            ("a directory", None, 0, 0o755, None, 1, "1 problem", ["not a regular file"], []),
            ("missing", "", 0, 0, None, 1, "1 problem", ["no such file"], []),
            ("drop-ins by name", good, 0, 0o644, ({**later_wins, **passed_over}, 0, 0o755, False), 0, "good", [],
             ["# {path}\ntime_host = 127.0.0.1\n", "# {path}.d/10-early.conf\nprecise = no\n",
              "# {path}.d/20-late.conf\nsearch_host = late.test\n"]),
            ("a drop-in with a bad line", good, 0, 0o644, ({"10-bad.conf": ("colour = red\n", 0, 0o644)}, 0, 0o755,
                                                          False),
             1, "1 problem", [".d/10-bad.conf:1: unknown key \"colour\""], []),
            ("a drop-in group may write", good, 0, 0o644, ({"10-open.conf": (good, 0, 0o664)}, 0, 0o755, False),
             1, "1 problem", [".d/10-open.conf: not used: it " + not_roots], []),
            ("drop-ins group may write", good, 0, 0o644, (later_wins, 0, 0o775, False), 1, "1 problem",
             [".d: not used: it " + not_roots], []),
            ("drop-ins of another", good, 0, 0o644, (later_wins, 65534, 0o755, False), 1, "1 problem",
             [".d: not used: it " + not_roots], []),
            ("drop-ins through a link", good, 0, 0o644, (later_wins, 0, 0o755, True), 1, "1 problem",
             [".d: not used: it is a symbolic link or no directory"], []),
        ]
        for name, content, owner, mode, drop_ins, code, summary, messages, shown in cases:
            path = os.path.join(work.dir, name.replace(" ", "-") + ".conf")
            if content is None:
                os.mkdir(path)
            elif name != "missing":
                with open(path, "w") as f:
                    f.write(content)
            if name != "missing":
                os.chown(path, owner, 0)
                os.chmod(path, mode)
            if drop_ins:
                files, directory_owner, directory_mode, linked = drop_ins
                directory = path + ".d"
                os.mkdir(directory + ".real" if linked else directory)
                if linked:
                    os.symlink(directory + ".real", directory)
                for file_name, (text, file_owner, file_mode) in files.items():
                    file_path = os.path.join(directory, file_name)
                    with open(file_path, "w") as f:
                        f.write(text)
                    os.chown(file_path, file_owner, 0)
                    os.chmod(file_path, file_mode)
                os.chown(directory, directory_owner, 0)
                os.chmod(directory, directory_mode)
            for arguments in (["--check", path], ["--check=" + path]):
                result = run_sync([work.sync, *arguments])
                what = "%s, %r" % (name, arguments)
                check(result.returncode == code, "%s: exit code %d, stderr %r" % (what, result.returncode,
                                                                                 result.stderr))
                check(result.stdout == "%s: %s\n" % (path, summary), "%s: stdout %r" % (what, result.stdout))
                for message in messages:
                    check("netclock-sync: " + path in result.stderr and message in result.stderr,
                          "%s: stderr lacks %r: %r" % (what, message, result.stderr))
                if not messages:
                    check(result.stderr == "", "%s: stderr %r" % (what, result.stderr))
            if shown:
                result = run_sync([work.sync, "--settings"], environment(NETCLOCK_CONFIG=path))
                for part in shown:
                    check(part.format(path=path) in result.stdout, "%s: --settings lacks %r: %r" % (
                        name, part.format(path=path), result.stdout))

        # Without FILE, the file the program reads: here NETCLOCK_CONFIG's.
        chosen = os.path.join(work.dir, "bad-lines.conf")
        result = run_sync([work.sync, "--check"], environment(NETCLOCK_CONFIG=chosen))
        check(result.returncode == 1 and result.stdout == chosen + ": 2 problems\n",
              "--check of NETCLOCK_CONFIG: %d %r" % (result.returncode, result.stdout))
        check(not os.path.exists(work.log), "--check fetched a page")
    finally:
        work.close()


def case_precise_offsets(args):
    """--precise against services whose clocks are off by a fraction of a
    second: the offset it reports, the way it would move the clock (slewed
    below the step threshold, stepped above), refused here."""
    work = Workspace(args.sync)
    try:
        settings = os.path.join(work.dir, "netclock.conf")
        for offset, method in ((0.3, "slew"), (0.7, "step"), (-0.4, "slew")):
            service = TimeService(work.dir, "offset%+.1f" % offset, offset=offset)
            try:
                write_settings(settings, service.host)
                env = environment(NETCLOCK_CONFIG=settings)
                started = time.monotonic()
                result = run_sync([work.sync, "--precise", "--format=kv"], env)
                took = time.monotonic() - started
                report = report_of(result.stdout)
                case = "offset %+.1f s" % offset
                check(result.returncode == 1, "%s: exit code %d, %r" % (case, result.returncode, result.stderr))
                measured = float(report.get("offset", "nan"))
                # The service's true offset lies within the uncertainty it
                # reports (and a few milliseconds for the Python service's own
                # timing): a machine under load widens the uncertainty, never
                # makes it false. How close it gets, bench/run measures.
                uncertainty = float(report.get("uncertainty", "nan"))
                check(abs(measured - offset) <= uncertainty + 0.005, "%s: reported %r" % (case, report))
                check(report.get("method") == method and report.get("clock") == "not-set" and
                      report.get("reason") == NO_RIGHT, "%s: %r" % (case, report))
                check(report.get("source") == "time line", "%s: %r" % (case, report))
                requests = int(report.get("requests", "0"))
                check(1 < requests <= 8 and requests == len(service.requests()),
                      "%s: %d requests reported, %d made" % (case, requests, len(service.requests())))
                print("%s: reported %+.4f s within %s s, %d requests, %.2f s" % (
                    case, measured, report.get("uncertainty"), requests, took))
            finally:
                service.close()

        # A page without a time line: the Date header serves, and says so.
        service = TimeService(work.dir, "dated", page=b"<html>busy</html>", offset=0.7)
        try:
            write_settings(settings, service.host)
            result = run_sync([work.sync, "--precise", "--query", "--format=kv"], environment(NETCLOCK_CONFIG=settings))
            report = report_of(result.stdout)
            check(result.returncode == 0 and report.get("source") == "Date header" and
                  abs(float(report.get("offset", "nan")) - 0.7) <= float(report.get("uncertainty", "nan")) + 0.005,
                  "Date header: %r" % report)
        finally:
            service.close()
    finally:
        work.close()


def case_several_services(args):
    """Five loopback services of which some lie: two liars of five (an hour
    ahead, 0.8 s behind) cannot move the clock outside what the honest
    three say, and the one far off is named; three liars of five set
    nothing, exit code 2. Here the clock refuses, so the offset it would
    have been moved by is what is checked."""
    work = Workspace(args.sync)
    settings = os.path.join(work.dir, "netclock.conf")
    truth = 2.0  # the honest services' clocks are 2 s ahead of this one
    try:
        for liars, agreed in (((3600.0, -0.8), True), ((3600.0, -3600.0, 60.0), False)):
            offsets = [truth] * (5 - len(liars)) + [truth + liar for liar in liars]
            services = [TimeService(work.dir, "%dliars-service%d" % (len(liars), i), offset=offset)
                        for i, offset in enumerate(offsets)]
            try:
                with open(settings, "w") as f:
                    for service in services:
                        f.write("time_service = %s\n" % service.host)
                env = environment(NETCLOCK_CONFIG=settings, TZ="UTC")
                case = "%d liars of 5" % len(liars)
                result = run_sync([work.sync, "--format=kv"], env)
                report = report_of(result.stdout)
                check(report.get("services") == "5" and report.get("needed") == "3", "%s: %r" % (case, report))
                check(all(len(service.requests()) == 1 for service in services), "%s: one request each" % case)
                far = services[5 - len(liars)].host
                check(re.search(re.escape(far) + r" \(disagrees by \+3(599|600)[.0-9]* s\)", report.get("disagreed", "")),
                      "%s: %r" % (case, report))
                if agreed:
                    check(result.returncode == 1, "%s: exit code %d" % (case, result.returncode))
                    offset = float(report.get("offset", "nan"))
                    uncertainty = float(report.get("uncertainty", "nan"))
                    # Each honest page names its whole second: what they agree
                    # on lies within a second of their clocks.
                    check(abs(offset - truth) <= 1.0 and uncertainty <= 1.0, "%s: %r" % (case, report))
                    check(report.get("clock") == "not-set" and report.get("reason") == NO_RIGHT,
                          "%s: %r" % (case, report))
                    for service in services[:3]:
                        check(service.host in report.get("agreed", "").split(), "%s: %r" % (case, report))
                    print("%s: offset %+.3f s within %.3f s" % (case, offset, uncertainty))
                else:
                    check(result.returncode == 2, "%s: exit code %d" % (case, result.returncode))
                    check(report.get("network_time") == "none" and report.get("clock") == "not-set" and
                          report.get("reason") == "the time services do not agree", "%s: %r" % (case, report))
                    check("offset" not in report, "%s: %r" % (case, report))

                # The same as one JSON object.
                result = run_sync([work.sync, "--query", "--format=json"], env)
                document = json.loads(result.stdout)
                check(sorted(document) == sorted(["host", "network_time", "clock", "reason", "offset", "uncertainty",
                                                  "method", "services", "needed", "agreed", "disagreed"]),
                      "%s: JSON fields %r" % (case, sorted(document)))
                check(document["clock"] == "untouched" and document["services"] == 5 and
                      any(d["service"] == far and abs(d["by"] - 3600) < 2 for d in document["disagreed"]),
                      "%s: JSON %r" % (case, document))
            finally:
                for service in services:
                    service.close()
    finally:
        work.close()


def case_https_services(args):
    """HTTPS services verified against a CA of the test's own (ca_file): two
    honest ones agree; an interceptor answering with its own certificate
    and a service whose certificate names another host are refused with
    their reasons, however far off they are; without the CA file nothing is
    trusted and nothing agrees. Then one service at a time, this clock (the
    stand-in of tests/e2e/fake_clock_preload.cpp) years off where a row says
    so: a certificate's dates count against the time the service answers,
    never against this clock."""
    work = Workspace(args.sync)
    ca, certificates = make_certificates(work.dir)
    truth = 2.0
    services = {
        "honest1": TimeService(work.dir, "honest1", offset=truth, tls=certificates["good"]),
        "honest2": TimeService(work.dir, "honest2", offset=truth, tls=certificates["good"]),
        "interceptor": TimeService(work.dir, "interceptor", offset=3600, tls=certificates["self_signed"]),
        "other_host": TimeService(work.dir, "other_host", offset=3600, tls=certificates["other_host"]),
    }
    url = {name: "https://%s/now?x=1" % service.host for name, service in services.items()}
    settings = os.path.join(work.dir, "netclock.conf")
    try:
        for with_ca in (True, False):
            with open(settings, "w") as f:
                for name in ("honest1", "interceptor", "honest2", "other_host"):
                    f.write("time_service = %s\n" % url[name])
                f.write("min_agree = 2\n")
                if with_ca:
                    f.write("ca_file = %s\n" % ca)
            result = run_sync([work.sync, "--query", "--format=json"], environment(NETCLOCK_CONFIG=settings))
            document = json.loads(result.stdout)
            why = {d["service"]: d["why"] for d in document["disagreed"]}
            case = "with the CA file" if with_ca else "without it"
            if with_ca:
                check(result.returncode == 0 and document["agreed"] == [url["honest1"], url["honest2"]] and
                      abs(document["offset"] - truth) <= 1.0, "%s: %r" % (case, document))
                check("self-signed certificate" in why.get(url["interceptor"], "") and
                      "no alternative certificate subject name matches" in why.get(url["other_host"], ""),
                      "%s: %r" % (case, why))
                check(services["interceptor"].requests() == [] and services["other_host"].requests() == [],
                      "%s: a refused peer was sent the request" % case)
                check(services["honest1"].requests() and
                      all(line.startswith("GET /now?x=1 ") for line in services["honest1"].requests()),
                      "%s: %r" % (case, services["honest1"].requests()))
            else:
                check(result.returncode == 2 and document["reason"] == "no time service answered" and
                      all("unable to get local issuer certificate" in why.get(url[name], "")
                          for name in ("honest1", "honest2", "other_host")), "%s: %r" % (case, document))
        answers_judged_by_their_time(args, work, ca, certificates, settings)
    finally:
        for service in services.values():
            service.close()
        work.close()


def answers_judged_by_their_time(args, work, ca, certificates, settings):
    """One HTTPS service at a time, this clock (the stand-in of
    tests/e2e/fake_clock_preload.cpp) years off where a row says so."""
    # (what, certificate, the service's clock and this clock as seconds
    # from the real one, the answer accepted). A setting pass: an accepted
    # answer moves this clock to the service's, a refused one leaves it.
    inside = (calendar.timegm(time.strptime(EXPIRED_FROM, "%Y-%m-%dT%H:%M:%S")) + 180 * 86400) - time.time()
    years = 10 * 365 * 86400
    rows = (
        ("an expired certificate, the time answered inside its validity", "expired", inside, 0.0, True),
        ("the same with this clock ten years behind that (a dead battery)", "expired", inside, inside - years, True),
        ("an expired certificate, the time answered now", "expired", 0.0, 0.0, False),
        ("the same with this clock inside the certificate's validity", "expired", 0.0, inside, False),
        ("a certificate valid now, this clock ten years behind", "good", 0.0, -years, True),
    )
    for what, certificate, served, local, accepted in rows:
        service = TimeService(work.dir, certificate, offset=served, tls=certificates[certificate])
        try:
            url = "https://%s/" % service.host
            with open(settings, "w") as f:
                f.write("time_service = %s\nca_file = %s\n" % (url, ca))
            shared = SharedClock(work, args.fake_clock, local)
            if os.path.exists(shared.file + ".calls"):
                os.remove(shared.file + ".calls")
            result = run_sync([work.sync, "--format=json"], shared.environment(NETCLOCK_CONFIG=settings))
            document = json.loads(result.stdout)
            if accepted:
                check(result.returncode == 0 and document["clock"] == "set" and document["agreed"] == [url] and
                      abs(document["offset"] - (served - local)) <= document["uncertainty"] + 0.01,
                      "%s: %d %r" % (what, result.returncode, document))
                check(abs(shared.offset() - served) <= 1.5, "%s: this clock is %+.3f s off the real one, the "
                      "service %+.3f s" % (what, shared.offset(), served))
            else:
                check(result.returncode == 2 and document["offset"] is None and document["disagreed"] == [
                      {"service": url, "why": "the time it gives lies outside its certificate's validity"}],
                      "%s: %d %r" % (what, result.returncode, document))
                check(shared.offset() == round(local * 1e9) / 1e9 and shared.calls() == [],
                      "%s: the clock was moved: %r" % (what, shared.calls()))
        finally:
            service.close()


class GainedRights:
    """A copy of netclock-sync with a harmless file capability, run as
    nobody, in namespaces of this process's own (see the module's
    docstring); the machine's settings file names `service`."""

    def __init__(self, args, work):
        self.work = work
        own_network_namespace()
        own_mount_namespace()
        # An /etc of our own: a copy of the real one, with the settings file
        # (root's, not writable by others) and the zone set to UTC.
        self.etc = etc = tempfile.mkdtemp(prefix="netclock-etc-")
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", etc], check=True)
        subprocess.run(["cp", "-a", "/etc/.", etc], check=True)
        os.makedirs(os.path.join(etc, "netclock"), exist_ok=True)
        zone = os.path.join(etc, "localtime")
        if os.path.lexists(zone):
            os.remove(zone)
        os.symlink("/usr/share/zoneinfo/Etc/UTC", zone)
        subprocess.run(["mount", "--bind", etc, "/etc"], check=True)
        self.settings = MACHINE_SETTINGS
        # A copy nobody may read, so that only the gained right can keep
        # it from being loaded.
        self.probe = copy_program(args.probe, os.path.join(work.dir, "lib"))

    def close(self):
        """The real /etc back, and the directory of our own gone."""
        for mount in ("/etc", self.etc):
            subprocess.run(["umount", mount], check=True)
        os.rmdir(self.etc)

    def name_service(self, host, owner=0, mode=0o644):
        write_settings(self.settings, host)
        os.chown(self.settings, owner, 0)
        os.chmod(self.settings, mode)

    def grant(self, gained):
        if gained:
            subprocess.run(["setcap", "cap_net_bind_service+ep", self.work.sync], check=True)
        else:
            subprocess.run(["setcap", "-r", self.work.sync], stderr=subprocess.DEVNULL)

    def start(self, arguments, env, pass_fds=(), prefix=()):
        """Starts it as nobody; `prefix` is a command that runs it (prlimit)."""
        return spawn([*prefix, "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                      self.work.sync, *arguments], env=env, pass_fds=pass_fds, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)

    def run(self, arguments, env, prefix=()):
        """Runs it to its end: (exit code, report, stderr)."""
        process = self.start(arguments, env, prefix=prefix)
        try:
            output, errors = process.communicate(timeout=60)
        finally:
            process.kill()
        return process.returncode, report_of(output), errors


def case_gained_rights_ignore_the_caller(args):
    """With a gained right, netclock-sync takes nothing from its caller: not
    the settings file NETCLOCK_CONFIG names, nor the proxy, nor the time
    zone, nor a library to load, nor a descriptor; it refuses arguments it
    does not know; and it uses the machine's settings file only when root
    owns it and no one else may write it. The same copy without the right
    takes each of them, so the test would see it if they were taken.

    Both services send a local time that Europe/Berlin skips: the reason the
    clock was not set tells which zone the time was read in (the machine's
    is UTC here)."""
    work = Workspace(args.sync)
    rights = GainedRights(args, work)
    machine = TimeService(work.dir, "machine", page=SKIPPED_IN_BERLIN, delay=1.0)
    callers = TimeService(work.dir, "callers", page=SKIPPED_IN_BERLIN)
    try:
        callers_settings = os.path.join(work.dir, "callers.conf")
        write_settings(callers_settings, callers.host)
        os.chmod(callers_settings, 0o644)
        hostile = environment(
            NETCLOCK_CONFIG=callers_settings,
            http_proxy="http://%s" % callers.host,
            HTTP_PROXY="http://%s" % callers.host,
            TZ="Europe/Berlin",
            LD_PRELOAD=rights.probe,
            LD_LIBRARY_PATH=os.path.dirname(rights.probe),
        )
        rights.name_service(machine.host)
        for gained in (True, False):
            rights.grant(gained)
            what = "with" if gained else "without"
            before_machine, before_callers = len(machine.requests()), len(callers.requests())
            # A descriptor of the caller's, left open for the program.
            read_end, write_end = os.pipe()
            caller_pipe = "pipe:[%d]" % os.fstat(read_end).st_ino
            process = rights.start(["--format=kv"], hostile, pass_fds=(write_end,))
            os.close(write_end)
            held = []
            if gained:
                # What it holds while it waits for the service's answer.
                wait_for("the request", lambda: len(machine.requests()) > before_machine, timeout=10)
                fd_dir = "/proc/%d/fd" % process.pid
                held = [os.readlink(os.path.join(fd_dir, fd)) for fd in os.listdir(fd_dir)]
            output, errors = process.communicate(timeout=60)
            os.close(read_end)
            report = report_of(output)
            if gained:
                check(caller_pipe not in held, "the caller's descriptor stayed open %s the right: %r" % (what, held))
                check(report.get("network_time") == "2021-03-28T02:30:00", "report %s the right: %r" % (what, report))
                check(report.get("reason") == NO_RIGHT,
                      "the caller's time zone counted %s the right: %r" % (what, report))
                check(len(callers.requests()) == before_callers,
                      "the caller's service or proxy was asked %s the right: %r" % (what, callers.requests()))
                check("probe library loaded in netclock-sync" not in errors,
                      "the caller's library was loaded %s the right" % what)
                check(process.returncode == 1, "exit code %d %s the right" % (process.returncode, what))
            else:
                # Nothing to prove otherwise: without the right, each of them
                # is taken.
                check(len(callers.requests()) > before_callers and len(machine.requests()) == before_machine,
                      "the caller's settings were not taken " + what)
                check("probe library loaded in netclock-sync" in errors, "the probe was not loaded " + what)
                check(report.get("reason") == "that local time does not exist in this time zone",
                      "the caller's time zone was not taken %s the right: %r" % (what, report))

        # Arguments it does not know are refused as well, before any request.
        rights.grant(True)
        before = len(machine.requests()) + len(callers.requests())
        for arguments in (["--settings-file=%s" % callers_settings], ["--host", callers.host], [FORGED_TIME]):
            code, _, _ = rights.run(arguments, hostile)
            check(code == USAGE_EXIT, "%r: exit code %d" % (arguments, code))
        check(len(machine.requests()) + len(callers.requests()) == before, "a request went out for bad arguments")

        # A machine settings file that others may change, or one reached
        # through a directory others may change or a link, or one that cannot
        # be read (the caller lowered the limit of open files): never the
        # built-in settings in its place, no request at all, exit code 2 and
        # the reason on stderr.
        settings_dir = os.path.dirname(rights.settings)
        not_used = rights.settings + ": not used: "
        cases = [
            ("settings owned by nobody", 65534, 0o644, None, [], not_used + "it must be owned by root"),
            ("settings writable by the group", 0, 0o664, None, [], not_used + "it must be owned by root"),
            ("settings writable by all", 0, 0o646, None, [], not_used + "it must be owned by root"),
            ("a directory writable by all, the file a link to /proc/self/cmdline", 0, 0o644, "/proc/self/cmdline",
             [], not_used + "a directory on its path, %s, is not root's" % settings_dir),
            ("the file a link to /proc/self/cmdline", 0, 0o644, "/proc/self/cmdline", [],
             not_used + "it is a symbolic link"),
        ]
        # The sanitizers' runtime needs descriptors of its own (it checks
        # memory through a pipe), which this limit denies it: there the run
        # fails in the runtime, not in the program, so the case is left to
        # the plain build.
        if "ASAN_OPTIONS" not in os.environ:
            cases.append(("too few descriptors to read it", 0, 0o644, None, ["prlimit", "--nofile=4"],
                          rights.settings + ": its directories cannot be read: Too many open files"))
        for case, owner, mode, link, limit, reason in cases:
            rights.name_service(machine.host, owner, mode)
            if link:
                os.remove(rights.settings)
                os.symlink(link, rights.settings)
            os.chmod(settings_dir, 0o777 if "directory writable" in case else 0o755)
            before = len(machine.requests())
            code, report, errors = rights.run(["--format=kv"], environment(), prefix=limit)
            os.chmod(settings_dir, 0o755)
            if link:
                os.remove(rights.settings)
            check(reason in errors, "%s: stderr %r" % (case, errors))
            check(len(machine.requests()) == before, case + ": a request went out")
            check(code == 2 and report.get("network_time") == "none" and report.get("reason", "").startswith(reason),
                  "%s: %d %r" % (case, code, report))
        rights.name_service(machine.host)
    finally:
        machine.close()
        callers.close()
        rights.close()
        work.close()


ATTACKER = r'''
import os, sys, time
forged_page, program_dir, stop = sys.argv[1].encode("latin-1"), sys.argv[2], sys.argv[3]
forged_report = b"\nnetwork_time=%s\n" % sys.argv[4].encode()
me = os.getpid()
forged_dir = program_dir + ".forged"
moved_dir = program_dir + ".real"
os.makedirs(forged_dir, exist_ok=True)
with open(os.path.join(forged_dir, "log"), "wb") as f:
    f.write(forged_page)
os.symlink(os.path.join(moved_dir, "netclock-sync"), os.path.join(forged_dir, "netclock-sync"))
opened = logs = swaps = 0
while not os.path.exists(stop):
    # Every descriptor of every process it can reach.
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == me:
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.open("/proc/%s/fd/%s" % (pid, fd), os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                continue
            opened += 1
            try:
                os.write(target, forged_page + forged_report)
            except OSError:
                pass
            finally:
                os.close(target)
    # A forged page written over the log the program just wrote, and a
    # forged log put in place of it...
    try:
        with open(os.path.join(program_dir, "log"), "r+b") as f:
            f.write(forged_page)
            f.truncate()
    except OSError:
        pass
    try:
        spare = os.path.join(program_dir, "log.forged")
        with open(spare, "wb") as f:
            f.write(forged_page)
        os.replace(spare, os.path.join(program_dir, "log"))
        logs += 1
    except OSError:
        pass
    # ...and the program's directory swapped for one with a forged log.
    try:
        os.rename(program_dir, moved_dir)
        os.symlink(forged_dir, program_dir)
        swaps += 1
        time.sleep(0.002)
        os.remove(program_dir)
        os.rename(moved_dir, program_dir)
    except OSError:
        pass
print(opened, logs, swaps)
'''


def case_gained_rights_several_services(args):
    """Holding a right, with several time services in the machine's settings
    (one over HTTPS, trusted through the machine's CA file): it asks those,
    never the caller's, and reports who agreed; a CA file that another user
    owns stops it before any request."""
    work = Workspace(args.sync)
    rights = GainedRights(args, work)
    ca, certificates = make_certificates(work.dir)
    machine_ca = os.path.join(os.path.dirname(rights.settings), "ca.pem")
    shutil.copyfile(ca, machine_ca)
    os.chmod(machine_ca, 0o644)
    secure = TimeService(work.dir, "machine-https", offset=2.0, tls=certificates["good"])
    plain = TimeService(work.dir, "machine-http", offset=2.0)
    callers = TimeService(work.dir, "callers", offset=3600)
    try:
        callers_settings = os.path.join(work.dir, "callers.conf")
        with open(callers_settings, "w") as f:
            f.write("time_service = %s\ntime_service = %s\nmin_agree = 1\n" % (callers.host, callers.host))
        hostile = environment(NETCLOCK_CONFIG=callers_settings, http_proxy="http://%s" % callers.host,
                              https_proxy="http://%s" % callers.host)
        secure_url = "https://%s/" % secure.host
        with open(rights.settings, "w") as f:
            f.write("time_service = %s\ntime_service = %s\nca_file = %s\n" % (secure_url, plain.host, machine_ca))
        os.chmod(rights.settings, 0o644)
        rights.grant(True)

        code, report, errors = rights.run(["--format=kv"], hostile)
        check(code == 1 and report.get("agreed") == "%s %s" % (secure_url, plain.host) and
              report.get("clock") == "not-set", "with the right: exit code %d, %r, %r" % (code, report, errors))
        check(abs(float(report.get("offset", "nan")) - 2.0) <= 1.0, "with the right: %r" % report)
        check(callers.requests() == [], "the caller's service was asked: %r" % callers.requests())
        check(len(secure.requests()) == 1 and len(plain.requests()) == 1,
              "requests: %r %r" % (secure.requests(), plain.requests()))

        # A CA file that someone else may change counts for nothing.
        os.chown(machine_ca, 65534, 0)
        code, report, errors = rights.run(["--format=kv"], hostile)
        check(code == 2 and report.get("reason", "").startswith("the CA file %s: not used" % machine_ca),
              "a CA file of nobody's: exit code %d, %r" % (code, report))
        check(len(secure.requests()) == 1 and len(plain.requests()) == 1 and callers.requests() == [],
              "a request was made with a CA file of nobody's")
    finally:
        for service in (secure, plain, callers):
            service.close()
        rights.close()
        work.close()


def case_gained_rights_metrics_file(args):
    """Holding a right, netclock-sync writes its metrics only where the
    machine's settings say: --metrics-file from its caller is refused, and
    nothing is fetched or set (exit code 2, the reason); without the
    option, the settings' file is written. Without the right, the caller's
    file is written, so the test would see it."""
    work = Workspace(args.sync)
    rights = GainedRights(args, work)
    service = TimeService(work.dir, "machine", page=PAGE)
    # Directories nobody, the caller, may write to.
    machines, callers = (scratch_for_every_user("netclock-metrics-") for _ in range(2))
    try:
        for directory in (machines, callers):
            os.chown(directory, 65534, 65534)
        machine_file, callers_file = os.path.join(machines, "netclock.prom"), os.path.join(callers, "caller.prom")
        rights.name_service(service.host)
        with open(rights.settings, "a") as f:
            f.write("metrics_file = %s\n" % machine_file)
        env = environment()

        rights.grant(True)
        code, report, errors = rights.run(["--format=kv", "--metrics-file", callers_file], env)
        check(code == 2 and report.get("reason", "").startswith("--metrics-file is refused") and
              report.get("network_time") == "none", "with the right, --metrics-file: %d %r %r" % (code, report, errors))
        check(service.requests() == [] and not os.path.exists(callers_file) and not os.path.exists(machine_file),
              "with the right, --metrics-file: requests %r, files %r %r" % (
                  service.requests(), os.listdir(callers), os.listdir(machines)))

        code, report, errors = rights.run(["--format=kv"], env)
        check(code == 1 and report.get("reason") == NO_RIGHT, "with the right: %d %r %r" % (code, report, errors))
        check(read_metrics(machine_file)["netclock_sync_clock"].value(state="not-set") == 1,
              "with the right, the settings' metrics file")

        rights.grant(False)
        code, report, errors = rights.run(["--format=kv", "--metrics-file", callers_file], env)
        check(code == 1 and read_metrics(callers_file), "without the right, --metrics-file: %d %r" % (code, errors))
    finally:
        service.close()
        rights.close()
        work.close()
        for directory in (machines, callers):
            shutil.rmtree(directory, ignore_errors=True)


def case_gained_rights_resist_other_processes(args):
    '''While a netclock-sync that holds a gained right runs, a process of the
    same user as its caller writes a forged page and a forged report line
    into every descriptor and /proc entry it can open, puts a forged `log` in place of the real one
    and swaps the program's directory for one with a forged `log`, all the
    while; the program's directory is that user's own. The time reported is
    always the page's.'''
    work = Workspace(args.sync)
    rights = GainedRights(args, work)
    machine = TimeService(work.dir, "machine", page=PAGE, delay=0.2)
    try:
        rights.grant(True)
        rights.name_service(machine.host)
        # The program's directory, and the one holding it, are the
        # attacker's to change (not the program file itself: root's).
        os.chown(work.dir, 65534, 65534)
        os.chown(work.bin, 65534, 65534)
        # The stop sign lies where the attacker cannot make it early.
        stop = os.path.join(scratch_for_every_user("netclock-stop-"), "stop")
        # Changing its user clears a parent-death signal: setpriv sets it
        # again.
        attacker = spawn(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--pdeathsig=KILL", "--",
                          "/usr/bin/python3", "-c", ATTACKER, FORGED_PAGE.decode("latin-1"), work.bin, stop, FORGED_TIME],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        passes = 0
        try:
            time.sleep(0.5)
            while passes < 12:
                code, report, errors = rights.run(["--format=kv"], environment())
                if "failed to execute" in errors:
                    continue  # started while its directory was away: nothing ran
                check(report.get("network_time") == PAGE_TIME,
                      "pass %d reported %r (exit code %d, stderr %r)" % (passes, report, code, errors))
                passes += 1
        finally:
            with open(stop, "w"):
                pass
            try:
                attacker_output, attacker_errors = attacker.communicate(timeout=30)
            finally:
                attacker.kill()
                shutil.rmtree(os.path.dirname(stop))
        check(attacker.returncode == 0, "the attacking process failed: " + attacker_errors)
        opened, logs, swaps = (int(n) for n in attacker_output.split())
        check(logs > 0 and swaps > 0, "the attack did not run: %s" % attacker_output)
        print("attack: %d descriptors opened for writing, log replaced %d times, directory swapped %d times"
              % (opened, logs, swaps))
        check(len(machine.requests()) == passes, "requests: %r" % machine.requests())
    finally:
        machine.close()
        rights.close()
        work.close()


def case_gained_rights_precise_stopped_by_its_caller(args):
    """A caller may stop and continue the netclock-sync it started, even one
    that holds a gained right (a file capability leaves the user IDs as
    they were). Stopped for seconds while its first --precise request waits
    for the answer, it learns the time only within seconds, and then must
    leave the clock alone rather than move it by an offset that far off.
    The same run, not stopped, goes on to move the clock (and, without
    CAP_SYS_TIME, is refused), so the test sees which it did."""
    work = Workspace(args.sync)
    rights = GainedRights(args, work)
    service = TimeService(work.dir, "service", offset=0.3)
    try:
        rights.grant(True)
        rights.name_service(service.host)

        def as_nobody(*command):
            subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", *command],
                           check=True)

        for stopped in (False, True):
            # The stopped run's answers come 0.5 s late: time enough to stop
            # it while it waits for the first one. The other run's come at
            # once, so that however busy the machine its answers stay well
            # within the second that setting the clock allows.
            service.server.delay = 0.5 if stopped else 0.0
            count = len(service.requests())
            process = rights.start(["--precise", "--format=kv"], environment())
            try:
                if stopped:
                    wait_for("the first request", lambda: len(service.requests()) > count, timeout=10, interval=0.01)
                    as_nobody("kill", "-STOP", str(process.pid))
                    time.sleep(7)
                    as_nobody("kill", "-CONT", str(process.pid))
                output, errors = process.communicate(timeout=60)
            finally:
                process.kill()
            report = report_of(output)
            case = "stopped" if stopped else "not stopped"
            check(process.returncode == 1 and report.get("clock") == "not-set", "%s: exit code %d, %r, %r" % (
                case, process.returncode, report, errors))
            uncertainty = float(report.get("uncertainty", "nan"))
            if stopped:
                check(uncertainty > 1 and report.get("reason", "").endswith("too much to set the clock by") and
                      "method" not in report, "stopped: the clock was asked to move: %r" % report)
            else:
                check(uncertainty < 1 and report.get("reason") == NO_RIGHT, "not stopped: %r" % report)
            print("%s: offset %s within %s s, %s" % (case, report.get("offset"), report.get("uncertainty"),
                                                     report.get("reason")))
    finally:
        service.close()
        rights.close()
        work.close()


class SharedClock:
    """The stand-in clock of tests/e2e/fake_clock_preload.cpp: a file with
    its offset from the real clock, which every run that loads it shares,
    and the changes the runs made to it."""

    def __init__(self, work, library, offset):
        self.file = os.path.join(work.dir, "shared-clock")
        self.library = library
        with open(self.file, "w") as f:
            f.write("%d\n" % round(offset * 1e9))

    def offset(self):
        with open(self.file) as f:
            return int(f.read()) / 1e9

    def calls(self):
        try:
            with open(self.file + ".calls") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def environment(self, stop=False, **variables):
        return environment(LD_PRELOAD=self.library, NETCLOCK_FAKE_CLOCK=self.file,
                           NETCLOCK_FAKE_CLOCK_STOP="1" if stop else "0", **variables)


def process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return "gone"


def case_stacked_runs_leave_the_clock_right(args):
    """The attack of a local user on the clock: start several runs, stop
    each between the answer's arrival and its clock call, then let them all
    go at once, so that each would add the offset it measured before any of
    them moved the clock. Three rounds of three runs on a stand-in clock
    that they share (and that starts 5 s slow) end with it within the page's
    second of the service: the runs take turns, and each measures the clock
    as the one before left it."""
    work = Workspace(args.sync)
    service = TimeService(work.dir, "service")
    shared = SharedClock(work, args.fake_clock, -5.0)
    try:
        settings = os.path.join(work.dir, "netclock.conf")
        write_settings(settings, service.host)
        env = shared.environment(stop=True, NETCLOCK_CONFIG=settings)
        for round_ in range(3):
            runs = [spawn([work.sync, "--format=kv"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) for _ in range(3)]
            try:
                # The attacker lets go of the stopped runs together, once no
                # other run comes to a stop for a second.
                stopped, since = set(), time.monotonic()
                while any(run.poll() is None for run in runs):
                    now_stopped = {run.pid for run in runs if process_state(run.pid) == "T"}
                    if now_stopped != stopped:
                        stopped, since = now_stopped, time.monotonic()
                    alive = {run.pid for run in runs if run.poll() is None}
                    if stopped and (stopped == alive or time.monotonic() - since > 1.0):
                        for pid in stopped:
                            os.kill(pid, signal.SIGCONT)
                        stopped = set()
                    time.sleep(0.02)
                reports = [report_of(run.communicate(timeout=60)[0]) for run in runs]
            finally:
                for run in runs:
                    run.kill()
            print("round %d: the shared clock is %+.3f s off; %s" % (
                round_ + 1, shared.offset(), ", ".join(r.get("clock", "?") for r in reports)))
        check(-1.5 < shared.offset() <= 0.5, "the runs left the shared clock %+.3f s off: %r" % (
            shared.offset(), shared.calls()))
    finally:
        service.close()
        work.close()


def case_a_right_clock_is_left_alone(args):
    """Against a clock that is right, twenty runs in a row never step it;
    each says so (clock=in-step, exit code 0) and tells the system the
    clock is synchronised. A clock 3 s slow is set, and told too; a run that
    reads no time tells nothing."""
    work = Workspace(args.sync)
    service = TimeService(work.dir, "service")
    shared = SharedClock(work, args.fake_clock, 0.0)
    try:
        settings = os.path.join(work.dir, "netclock.conf")
        write_settings(settings, service.host)
        env = shared.environment(NETCLOCK_CONFIG=settings)
        for n in range(20):
            result = run_sync([work.sync, "--format=kv"], env)
            report = report_of(result.stdout)
            check(result.returncode == 0 and report.get("clock") == "in-step" and "reason" not in report and
                  abs(float(report.get("offset", "nan"))) <= float(report.get("uncertainty", "nan")),
                  "run %d: %d %r %r" % (n + 1, result.returncode, report, result.stderr))
        calls = shared.calls()
        check(shared.offset() == 0 and all(call.startswith("status ") for call in calls) and len(calls) == 20,
              "a right clock was moved: %r" % calls)
        check(all(call.endswith("unsync=0") for call in calls), "the system was not told: %r" % calls)
        result = run_sync([work.sync], env)
        check(result.stdout.endswith("; the clock was already right\n"), "said %r" % result.stdout)

        with open(shared.file, "w") as f:
            f.write("-3000000000\n")
        result = run_sync([work.sync, "--format=kv"], env)
        report = report_of(result.stdout)
        check(result.returncode == 0 and report.get("clock") == "set", "3 s slow: %r" % result.stdout)
        # The offset it found: 3 s, within what the page's second and the
        # round trip tell.
        check(abs(float(report.get("offset", "nan")) - 3.0) <= float(report.get("uncertainty", "nan")) + 0.001,
              "3 s slow: %r" % report)
        check(-1.5 < shared.offset() <= 0.5 and shared.calls()[-2].startswith("shift ") and
              shared.calls()[-1].startswith("status "), "3 s slow: %+.3f, %r" % (shared.offset(), shared.calls()))

        before = len(shared.calls())
        write_settings(settings, "127.0.0.1:%d" % free_port())
        result = run_sync([work.sync, "--format=kv"], env)
        check(result.returncode == 2 and len(shared.calls()) == before, "no time, yet %r" % shared.calls()[before:])
    finally:
        service.close()
        work.close()


# The families of every metrics file netclock-sync writes, one a line.
METRICS = ("netclock_sync_last_run_timestamp_seconds", "netclock_sync_services", "netclock_sync_needed",
           "netclock_sync_agreed", "netclock_sync_clock")
CLOCK_STATES = ("set", "in-step", "not-set", "untouched")


def read_metrics(path):
    """The metrics file read whole and parsed: every family it must have,
    each with HELP and TYPE, and one state of the clock alone."""
    with open(path) as f:
        text = f.read()
    families = parse_metrics(text)
    missing = [name for name in METRICS if name not in families]
    if missing:
        raise MetricsTextError("%s lacks %r: %r" % (path, missing, text))
    clock = families["netclock_sync_clock"]
    if sorted(clock.value(state=state) for state in CLOCK_STATES) != [0, 0, 0, 1]:
        raise MetricsTextError("not one state of the clock: %r" % text)
    return families


def value(families, name, **labels):
    return families[name].value(**labels) if name in families else None


def case_metrics_file(args):
    """The metrics file that a sync writes (metrics_file, --metrics-file),
    read by a Prometheus text reader: after a run that found the clock
    right, after one that read no time (its last success kept from the file
    before), and, while a reader reads it again and again, after each of
    200 runs: the reader only ever finds a whole file."""
    work = Workspace(args.sync)
    service = TimeService(work.dir, "service")
    shared = SharedClock(work, args.fake_clock, 0.0)
    try:
        metrics_dir = os.path.join(work.dir, "metrics")
        os.mkdir(metrics_dir)
        metrics = os.path.join(metrics_dir, "netclock.prom")
        settings = os.path.join(work.dir, "netclock.conf")
        write_settings(settings, service.host, metrics_file=metrics)
        env = shared.environment(NETCLOCK_CONFIG=settings)
        os.umask(0o077)  # the file is 0644 all the same

        before = time.time()
        result = run_sync([work.sync, "--format=kv"], env)
        check(result.returncode == 0 and report_of(result.stdout).get("clock") == "in-step",
              "a right clock: %d %r %r" % (result.returncode, result.stdout, result.stderr))
        good = read_metrics(metrics)
        last_run = value(good, "netclock_sync_last_run_timestamp_seconds")
        check(before - 1 <= last_run <= time.time() + 1 and
              value(good, "netclock_sync_last_success_timestamp_seconds") == last_run,
              "after a good run: %r" % {name: f.samples for name, f in good.items()})
        check(value(good, "netclock_sync_clock", state="in-step") == 1 and value(good, "netclock_sync_agreed") == 1 and
              value(good, "netclock_sync_services") == 1, "after a good run: %r" % good["netclock_sync_clock"].samples)
        check(stat.S_IMODE(os.stat(metrics).st_mode) == 0o644, "mode %o" % os.stat(metrics).st_mode)

        # No time read: the run is counted, the success before it kept.
        write_settings(settings, "127.0.0.1:%d" % free_port(), metrics_file=metrics)
        result = run_sync([work.sync], env)
        check(result.returncode == 2, "service down: exit code %d" % result.returncode)
        failed = read_metrics(metrics)
        check(value(failed, "netclock_sync_last_success_timestamp_seconds") == last_run and
              value(failed, "netclock_sync_last_run_timestamp_seconds") >= last_run and
              value(failed, "netclock_sync_clock", state="not-set") == 1 and
              value(failed, "netclock_sync_agreed") == 0,
              "after a failed run: %r" % {name: f.samples for name, f in failed.items()})

        # --metrics-file in place of the settings' file.
        chosen = os.path.join(metrics_dir, "chosen.prom")
        result = run_sync([work.sync, "--metrics-file", chosen], env)
        check(result.returncode == 2 and read_metrics(chosen) and
              value(read_metrics(metrics), "netclock_sync_last_run_timestamp_seconds") ==
              value(failed, "netclock_sync_last_run_timestamp_seconds"),
              "--metrics-file: %d, the settings' file written too" % result.returncode)
        os.remove(chosen)

        # 200 runs, good and failed by turns, while a reader reads the file
        # again and again (leaving a core to the runs on a small machine):
        # each read is a whole file.
        good_settings = os.path.join(work.dir, "good.conf")
        write_settings(good_settings, service.host, metrics_file=metrics)
        done = threading.Event()
        reads, broken = [0], []

        def reader():
            while not done.is_set():
                try:
                    read_metrics(metrics)
                    reads[0] += 1
                except (MetricsTextError, KeyError) as error:
                    broken.append(str(error))
                time.sleep(0.001)
        thread = threading.Thread(target=reader)
        thread.start()
        try:
            codes = []
            for n in range(200):
                chosen_settings = good_settings if n % 2 == 0 else settings
                codes.append(run_sync([work.sync], shared.environment(NETCLOCK_CONFIG=chosen_settings)).returncode)
        finally:
            done.set()
            thread.join()
        check(codes == [0, 2] * 100, "exit codes of the 200 runs: %r" % codes)
        check(not broken, "the reader found %d files not whole, the first: %s" % (len(broken), broken[:1]))
        check(os.listdir(metrics_dir) == ["netclock.prom"], "left in the directory: %r" % os.listdir(metrics_dir))
        last = read_metrics(metrics)
        check(value(last, "netclock_sync_last_success_timestamp_seconds") <
              value(last, "netclock_sync_last_run_timestamp_seconds"), "the last run failed, the one before did not")
        print("200 runs: the reader read the file whole %d times" % reads[0])
    finally:
        service.close()
        work.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sync", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--fake-clock", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    for name in ("sync", "probe", "fake_clock"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return run_case(globals(), args.case, args)


if __name__ == "__main__":
    sys.exit(main())
