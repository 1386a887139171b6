#!/usr/bin/python3
"""The time page server under load, next to nginx serving the same page
(the example site, packaging/nginx), both on loopback.

    server_figures.py --build DIR [--timepage FILE] [--earlier FILE] [--rounds N] [--seconds N] [FIGURE...]

FIGURE is one or more of (all when none is given):
  load    wrk against each server at 10, 100 and 1000 connections (keep-alive,
          two threads): requests per second and the 99th percentile of the
          latency, round by round, the sides alternating
  storm   a login storm: 1000 clients connect at once, one request each
          (Connection: close; bench/storm_client): failures, the slowest
          client, the 99th percentile and the median
  busy    a good client beside a few busy addresses: 4096 keep-alive connections
          from three loopback addresses, each sending a request every 0.8 s
          (bench/busy_holders), and a request every half second on a
          connection of its own: how many were answered, within 1 s, the
          median and the slowest
Memory comes with any: VmRSS of each server after each round and its
VmHWM at the end, from /proc/PID/status of the server processes themselves
(for nginx the master and its workers added up), and the sum of their Pss.

DIR is a build with the benchmarks (bench/run makes build-bench): its
bin/netclock-timepage, unless --timepage names another, and
bench/storm_client. --earlier adds another netclock-timepage as a third
side, e.g. a build of an earlier version, for a before-and-after measured
in the same rounds. Needs nginx (Debian's nginx-light) and wrk. The servers
run as this user; as root, netclock-timepage becomes nobody after binding
(an earlier build may stay root), and nginx's workers run as nobody.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import testing  # noqa: E402
from testing import Failure, find_nginx, kib, rollup, spread, status_fields  # noqa: E402

LEVELS = (10, 100, 1000)
STORM_CLIENTS = 1000
YEAR = "年".encode("gbk")
# wrk prints this line at the end of a run (a Lua script's done()).
WRK_SCRIPT = """
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("figures requests=%d duration_us=%d p50_us=%d p99_us=%d max_us=%d errors=%d\\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99), latency.max,
    e.connect + e.read + e.write + e.status + e.timeout))
end
"""


class Measured:
    """What the figures read of a server: its memory and its page."""

    def memory(self):
        """VmRSS, VmHWM and Pss in MiB, summed over the server's processes."""
        rss = hwm = pss = 0
        for pid in self.pids():
            fields = status_fields(pid)
            rss += kib(fields["VmRSS"])
            hwm += kib(fields["VmHWM"])
            pss += rollup(pid).get("Pss", 0)
        return rss / 1024, hwm / 1024, pss / 1024

    def check_page(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/?1234" % self.port, timeout=10) as reply:
                status, body = reply.status, reply.read()
        except OSError as error:
            raise Failure("%s does not serve the time page: %s" % (self.name, error))
        if status != 200 or YEAR not in body:
            raise Failure("%s does not serve the time page: %d %r" % (self.name, status, body[:200]))


class TimePageServer(Measured, testing.TimePageServer):
    pass


class NginxSite(Measured, testing.NginxSite):
    """nginx with the example site; as many workers as cores (Debian's
    default), each allowed 4096 connections (Debian's nginx.conf says 768),
    so that 1000 fit whichever worker takes them; no access log."""

    def __init__(self, nginx, work):
        super().__init__(nginx, work, workers="auto", connections=4096, open_files=8192, access_log=False)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(p / 100 * len(ordered) + 0.5)) - 1))]


def run_wrk(wrk, script, server, connections, seconds):
    command = [wrk, "-t2", "-c%d" % connections, "-d%ds" % seconds, "--timeout", "10s", "-s", script,
               "http://127.0.0.1:%d/?1234" % server.port]
    done = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60)
    found = re.search(r"^figures (.*)$", done.stdout, re.M)
    if done.returncode != 0 or not found:
        raise Failure("wrk against %s failed (%d): %s %s" % (server.name, done.returncode, done.stdout, done.stderr))
    fields = dict((k, int(v)) for k, v in (item.split("=") for item in found.group(1).split()))
    return {"rps": fields["requests"] / (fields["duration_us"] / 1e6), "p99_ms": fields["p99_us"] / 1000,
            "p50_ms": fields["p50_us"] / 1000, "max_ms": fields["max_us"] / 1000, "errors": fields["errors"]}


def run_storm(program, server, clients):
    done = subprocess.run([program, str(server.port), str(clients), "60"], capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        raise Failure("storm_client failed: " + done.stderr)
    times, failures = [], {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if parts[0] == "ok":
            times.append(int(parts[1]) / 1000)
        else:
            failures[parts[1]] = failures.get(parts[1], 0) + 1
            times.append(int(parts[2]) / 1000)
    return {"failed": sum(failures.values()), "reasons": failures, "slowest_ms": max(times),
            "p99_ms": percentile(times, 99), "p50_ms": percentile(times, 50),
            "over_1s": sum(1 for t in times if t >= 1000)}


def in_turn(sides, round_number):
    """The sides in the order of one round: the first moves on each round."""
    first = round_number % len(sides)
    return sides[first:] + sides[:first]


def ratio_lines(results, sides, what, label, indent="    "):
    """Each netclock-timepage side against nginx: the ratio of the medians,
    and how far it moved round by round."""
    theirs = results[sides[0].name]
    for side in sides[1:]:
        ours = results[side.name]
        value = statistics.median([r[what] for r in ours]) / statistics.median([r[what] for r in theirs])
        rounds = [a[what] / b[what] for a, b in zip(ours, theirs)]
        print("%sratio %.2f  %s, %s / nginx (round by round %.2f to %.2f)"
              % (indent, value, label, side.name, min(rounds), max(rounds)))


def figure_load(args, sides, script):
    wrk = shutil.which("wrk")
    if not wrk:
        raise Failure("wrk is not installed (apt-get install wrk)")
    version = subprocess.run([wrk, "--version"], capture_output=True, text=True).stdout.split("[")[0].strip()
    print("Load: %s, two threads, keep-alive, %d s a run, %d rounds; in each round the sides take turns, the one"
          % (version, args.seconds, args.rounds))
    print("going first moving on each round. min / median / max over the rounds:")
    for side in sides:  # warm up: code paths, page caches, the first connections
        run_wrk(wrk, script, side, 10, 1)
    for level in LEVELS:
        results = {side.name: [] for side in sides}
        memory = {side.name: [] for side in sides}
        for round_number in range(args.rounds):
            for side in in_turn(sides, round_number):
                results[side.name].append(run_wrk(wrk, script, side, level, args.seconds))
                memory[side.name].append(side.memory()[0])
                time.sleep(0.5)
        print("  %d connections" % level)
        print("    %-30s %-24s %-24s %-7s %s" % ("", "requests/s", "p99 latency ms", "errors", "VmRSS MiB after"))
        for side in sides:
            runs = results[side.name]
            print("    %-30s %-24s %-24s %-7d %s" % (
                side.name, spread([r["rps"] for r in runs], "%.0f"), spread([r["p99_ms"] for r in runs], "%.2f"),
                sum(r["errors"] for r in runs), spread(memory[side.name], "%.2f")))
        ratio_lines(results, sides, "rps", "requests/s")
        ratio_lines(results, sides, "p99_ms", "p99 latency")


def figure_storm(args, sides):
    program = os.path.join(args.build, "bench", "storm_client")
    if not os.access(program, os.X_OK):
        raise Failure("%s is missing: build the target storm_client" % program)
    print("Login storm: %d clients connect at once, one request each (Connection: close), %d rounds, the sides"
          % (STORM_CLIENTS, args.rounds))
    print("taking turns; a client's time runs from its connect() to the end of the reply. min / median / max:")
    results = {side.name: [] for side in sides}
    for round_number in range(args.rounds):
        for side in in_turn(sides, round_number):
            results[side.name].append(run_storm(program, side, STORM_CLIENTS))
            time.sleep(1.0)
    print("    %-30s %-12s %-16s %-26s %-24s %s" % ("", "failed", "waited >= 1 s", "slowest ms", "p99 ms",
                                                "median ms"))
    for side in sides:
        runs = results[side.name]
        print("    %-30s %-12s %-16s %-26s %-24s %s" % (
            side.name, spread([r["failed"] for r in runs], "%d"), spread([r["over_1s"] for r in runs], "%d"),
            spread([r["slowest_ms"] for r in runs]), spread([r["p99_ms"] for r in runs]),
            spread([r["p50_ms"] for r in runs], "%.1f")))
        reasons = {}
        for r in runs:
            for reason, n in r["reasons"].items():
                reasons[reason] = reasons.get(reason, 0) + n
        if reasons:
            print("      failures: " + ", ".join("%s %d" % item for item in sorted(reasons.items())))


def run_busy(program, server, seconds):
    done = subprocess.run([program, str(server.port), str(seconds)], capture_output=True, text=True,
                          timeout=seconds + 120)
    found = re.search(r"^started=.*$", done.stdout, re.M)
    if done.returncode != 0 or not found:
        raise Failure("busy_holders failed (%d): %s %s" % (done.returncode, done.stdout, done.stderr))
    return {k: float(v) for k, v in (item.split("=") for item in found.group(0).split())}


def figure_busy(args, sides):
    program = os.path.join(args.build, "bench", "busy_holders")
    if not os.access(program, os.X_OK):
        raise Failure("%s is missing: build the target busy_holders" % program)
    seconds = 15
    print("Busy holders: 4096 keep-alive connections from 127.0.0.2-4, a request on each every 0.8 s; beside them")
    print("a good client from 127.0.0.1 asks every 0.5 s for %d s, each on a new connection, answered within 5 s or"
          % seconds)
    print("given up. %d rounds, the sides taking turns. min / median / max:" % args.rounds)
    results = {side.name: [] for side in sides}
    for round_number in range(args.rounds):
        for side in in_turn(sides, round_number):
            results[side.name].append(run_busy(program, side, seconds))
            time.sleep(2.0)
    print("    %-30s %-14s %-14s %-14s %-22s %-26s %s" % ("", "asked", "answered", "within 1 s", "median ms",
                                                      "slowest ms", "holders closed"))
    for side in sides:
        runs = results[side.name]
        print("    %-30s %-14s %-14s %-14s %-22s %-26s %s" % (
            side.name, spread([r["asked"] for r in runs], "%d"), spread([r["answered"] for r in runs], "%d"),
            spread([r["within_1s"] for r in runs], "%d"), spread([r["median_ms"] for r in runs], "%.1f"),
            spread([r["slowest_ms"] for r in runs], "%.1f"), spread([r["closed_by_server"] for r in runs], "%d")))
        if any(r["started"] == 0 for r in runs):
            print("      in %d round(s) the holders were not all answered within 30 s"
                  % sum(1 for r in runs if r["started"] == 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--timepage", help="the netclock-timepage to measure (default: the build's)")
    parser.add_argument("--earlier", help="another netclock-timepage to measure beside it, e.g. an earlier build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=5, help="of each wrk run")
    parser.add_argument("figures", nargs="*", metavar="FIGURE", help="load, storm, busy (default: all)")
    args = parser.parse_args()
    if any(name not in ("load", "storm", "busy") for name in args.figures):
        parser.error("a FIGURE is load, storm or busy")
    args.build = os.path.abspath(args.build)
    figures = args.figures or ["load", "storm", "busy"]
    timepage = os.path.abspath(args.timepage or os.path.join(args.build, "bin", "netclock-timepage"))
    nginx = find_nginx()
    if nginx is None:
        print("FAILED: nginx is not installed (apt-get install nginx-light)", file=sys.stderr)
        return 1
    for name in testing.PROXY_VARIABLES:
        os.environ.pop(name, None)

    work = tempfile.mkdtemp(prefix="netclock-server-figures-")
    os.chmod(work, 0o755)  # nginx's workers read the page as nobody
    sides = []
    try:
        script = os.path.join(work, "figures.lua")
        with open(script, "w") as f:
            f.write(WRK_SCRIPT)
        sides.append(NginxSite(nginx, os.path.join(work, "nginx")))
        sides.append(TimePageServer(timepage))
        if args.earlier:
            sides.append(TimePageServer(os.path.abspath(args.earlier), "netclock-timepage (earlier)"))
        for side in sides:
            side.check_page()
        workers = len(sides[0].pids()) - 1
        print("Servers on 127.0.0.1: nginx %s, the example site (master and %d workers); %s"
              % (subprocess.run([nginx, "-v"], capture_output=True, text=True).stderr.strip().split("/")[-1],
                 workers, "; ".join("%s: %s" % (side.name, side.program) for side in sides[1:])))
        idle = {side.name: side.memory() for side in sides}
        if "load" in figures:
            figure_load(args, sides, script)
        if "storm" in figures:
            figure_storm(args, sides)
        if "busy" in figures:
            figure_busy(args, sides)
        print("Memory, from /proc/PID/status and smaps_rollup of the server processes themselves (nginx: the master")
        print("and its %d workers added up; their Rss counts the pages they share once for each process, Pss shares"
              % workers)
        print("them out):")
        print("    %-30s %-16s %-14s %-22s %s" % ("", "VmRSS idle MiB", "Pss idle MiB", "VmRSS after all MiB",
                                               "VmHWM (peak) MiB"))
        final = {side.name: side.memory() for side in sides}
        for side in sides:
            rss, hwm, _ = final[side.name]
            print("    %-30s %-16.2f %-14.2f %-22.2f %.2f" % (side.name, idle[side.name][0], idle[side.name][2], rss,
                                                              hwm))
        for side in sides[1:]:
            print("    ratio %.2f  peak memory (VmHWM), %s / nginx" % (final[side.name][1] / final["nginx"][1],
                                                                       side.name))
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        for side in sides:
            side.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
