#!/usr/bin/python3
"""Figures of netclock-sync asking several time services, each process
measured whole (wall time, CPU time, peak memory from wait4):

- one pass against three loopback services that each answer after 300 ms,
  asked at once, beside one pass against a single such service;
- one pass against an HTTPS service (a CA made here, given as ca_file)
  beside `curl -s` of the same page;
- a single plain-HTTP pass beside the floor, one libcurl GET from a plain C
  program (bench/minimal_curl_get), when --floor names it.

    several_services_figures.py --build DIR [--runs N] [--floor PROGRAM] [--vmhwm LIBRARY]

Every netclock-sync run is --query: nothing is set.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import time_service  # noqa: E402
from testing import make_certificates  # noqa: E402


PEAK = {}  # the preloaded library that reports each process's VmHWM, and its file


def measured(command, env):
    """(wall s, CPU s, peak KiB, exit code) of one run of `command`. The
    peak is the process's own VmHWM (bench/vmhwm_at_exit): a child's
    ru_maxrss on Linux starts from its parent's."""
    env = dict(env, LD_PRELOAD=PEAK["library"], NETCLOCK_BENCH_VMHWM_FILE=PEAK["file"])
    open(PEAK["file"], "w").close()
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    with open(PEAK["file"]) as f:
        lines = [line.split() for line in f if line.startswith("%d " % process.pid)]
    peak = int(lines[-1][1]) if lines else float("nan")
    return wall, usage.ru_utime + usage.ru_stime, peak, os.waitstatus_to_exitcode(status)


def figures(name, command, env, runs):
    rows = [measured(command(), env) for _ in range(runs)]
    codes = sorted({row[3] for row in rows})
    wall = statistics.median(row[0] for row in rows)
    cpu = statistics.median(row[1] for row in rows)
    peak = statistics.median(row[2] for row in rows)
    print("  %-58s wall %7.1f ms  CPU %6.1f ms  peak %6.1f MiB  exit %s" % (
        name, wall * 1e3, cpu * 1e3, peak / 1024, ",".join(map(str, codes))))
    return wall, cpu, peak


def serve(**options):
    server = time_service.make_server(**options)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--floor", help="bench/minimal_curl_get")
    parser.add_argument("--vmhwm", help="bench/vmhwm_at_exit's library (default: in BUILD/bench)")
    args = parser.parse_args()
    sync = os.path.join(args.build, "bin", "netclock-sync")
    work = tempfile.mkdtemp(prefix="netclock-several-")
    PEAK["library"] = os.path.abspath(args.vmhwm or os.path.join(args.build, "bench", "vmhwm_at_exit.so"))
    PEAK["file"] = os.path.join(work, "vmhwm")
    try:
        def settings(name, lines):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write("".join(line + "\n" for line in lines))
            return dict(os.environ, NETCLOCK_CONFIG=path, TZ="UTC")

        print("Several time services (netclock-sync --query, median of %d runs)" % args.runs)
        slow = [serve(delay=0.3) for _ in range(3)]
        one = settings("one.conf", ["time_service = 127.0.0.1:%d" % slow[0].server_address[1]])
        three = settings("three.conf", ["time_service = 127.0.0.1:%d" % s.server_address[1] for s in slow])
        single = figures("one service answering after 300 ms", lambda: [sync, "--query"], one, args.runs)
        parallel = figures("three services answering after 300 ms, asked at once", lambda: [sync, "--query"], three,
                           args.runs)
        print("  three beside one: wall %.2f x, CPU %.2f x, peak memory %.2f x" % (
            parallel[0] / single[0], parallel[1] / single[1], parallel[2] / single[2]))

        ca, certificates = make_certificates(work)
        tls = serve(tls=certificates["good"])
        url = "https://127.0.0.1:%d/" % tls.server_address[1]
        https = settings("https.conf", ["time_service = " + url, "ca_file = " + ca])
        curl = shutil.which("curl")
        over_https = figures("one HTTPS service", lambda: [sync, "--query"], https, args.runs)
        if curl:
            # curl's --cacert replaces the system's store; netclock-sync adds
            # ca_file to it. The same trust on both sides: the system's
            # bundle and the CA.
            bundle = os.path.join(work, "bundle.pem")
            with open(bundle, "wb") as out:
                for part in ("/etc/ssl/certs/ca-certificates.crt", ca):
                    if os.path.exists(part):
                        with open(part, "rb") as f:
                            out.write(f.read())
            floor = figures("curl -s of the same page (system store and the CA)",
                            lambda: [curl, "-s", "-o", "/dev/null", "--cacert", bundle, url], dict(os.environ),
                            args.runs)
            print("  netclock-sync beside curl: CPU %.2f x, peak memory %.2f x" % (
                over_https[1] / floor[1], over_https[2] / floor[2]))

        if args.floor:
            plain = serve()
            host = "127.0.0.1:%d" % plain.server_address[1]
            page = settings("plain.conf", ["time_host = " + host])
            sides = (("one plain-HTTP pass (time_host)", [sync, "--query"], page),
                     ("one libcurl GET from plain C (minimal_curl_get)", [args.floor, "http://%s/?1" % host],
                      dict(os.environ)))
            # Side by side: one run of each a round, which first taking
            # turns, so that whatever else the machine does weighs on both.
            rows = ([], [])
            for round_ in range(args.runs):
                for i in ((0, 1) if round_ % 2 == 0 else (1, 0)):
                    rows[i].append(measured(sides[i][1], sides[i][2]))
            medians = []
            for (name, _, _), side in zip(sides, rows):
                medians.append(tuple(statistics.median(row[k] for row in side) for k in range(3)))
                print("  %-58s wall %7.1f ms  CPU %6.1f ms  peak %6.2f MiB  exit %s" % (
                    name, medians[-1][0] * 1e3, medians[-1][1] * 1e3, medians[-1][2] / 1024,
                    ",".join(map(str, sorted({row[3] for row in side})))))
            cpu = sorted(a[1] / b[1] for a, b in zip(*rows))
            peak = sorted(a[2] / b[2] for a, b in zip(*rows))
            print("  the pass beside the C floor, %d rounds interleaved: CPU %.2f x (round by round %.2f to %.2f), "
                  "peak memory %.2f x (%.2f to %.2f)" % (
                      args.runs, medians[0][1] / medians[1][1], cpu[0], cpu[-1], medians[0][2] / medians[1][2],
                      peak[0], peak[-1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
