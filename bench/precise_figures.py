#!/usr/bin/python3
"""How close `netclock-sync --precise` gets to a time service's clock, side
by side with htpdate -q, against loopback services whose clocks run a
fraction of a second ahead or behind (tests/support/time_service.py with
--offset: the page's time line and the Date header both run on that clock).

    precise_figures.py --build DIR [--runs N] [--offsets +0.3,+0.7,-0.4]

For each offset and each round, both programs run in turn against the same
service: the offset each reports against the true one, its requests
(counted by the service), and its wall time. Both run through
scripts/without-clock-right, so neither can set the clock; netclock-sync is
asked with --query (it measures the same either way).
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from testing import (WITHOUT_CLOCK_RIGHT, Failure, TimeService, find_htpdate, report_of, run,  # noqa: E402
                     small_environment, spread, write_settings)


def run_netclock_sync(args, service, settings):
    write_settings(settings, service.host)
    result = run([WITHOUT_CLOCK_RIGHT, args.sync, "--precise", "--query", "--format=kv"],
                 env=small_environment(NETCLOCK_CONFIG=settings))
    report = report_of(result.stdout)
    if result.returncode != 0 or "offset" not in report:
        raise Failure("netclock-sync failed (%d): %r %s" % (result.returncode, report, result.stderr))
    return float(report["offset"])


def run_htpdate(args, service, *options):
    result = run([WITHOUT_CLOCK_RIGHT, args.htpdate, "-q", *options, "http://%s/" % service.host])
    match = re.search(r"Offset (-?[0-9.]+) seconds", result.stdout + result.stderr)
    if not match:
        raise Failure("htpdate said: %r %r" % (result.stdout, result.stderr))
    return float(match.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--offsets", default="+0.3,+0.7,-0.4")
    args = parser.parse_args()
    args.sync = os.path.join(os.path.abspath(args.build), "bin", "netclock-sync")
    args.htpdate = find_htpdate()
    sides = [("netclock-sync --precise", run_netclock_sync)]
    if args.htpdate:
        # Its default precision (4 steps), and the same number of requests
        # as netclock-sync makes (6 steps).
        sides.append(("htpdate -q", lambda a, s, _: run_htpdate(a, s)))
        sides.append(("htpdate -q -p 6", lambda a, s, _: run_htpdate(a, s, "-p", "6")))
    else:
        print("htpdate is not installed (apt-get install htpdate): netclock-sync alone")
    work = tempfile.mkdtemp(prefix="netclock-precise-")
    try:
        print("Offset found against loopback services whose clocks are off by a fraction of a second;")
        print("%d rounds per offset, the programs in turn. error = reported - true offset. min / median / max:" %
              args.runs)
        print("  %-8s %-26s %-34s %-12s %s" % ("offset", "", "error ms", "requests", "wall s"))
        for text in args.offsets.split(","):
            offset = float(text)
            figures = {name: ([], [], []) for name, _ in sides}
            for round_ in range(args.runs):
                order = sides if round_ % 2 == 0 else list(reversed(sides))
                for name, measure in order:
                    service = TimeService(work, "%s-%d-%s" % (text, round_, name[:4]), offset=offset)
                    try:
                        started = time.monotonic()
                        reported = measure(args, service, os.path.join(work, "netclock.conf"))
                        wall = time.monotonic() - started
                        errors, requests, walls = figures[name]
                        errors.append((reported - offset) * 1000)
                        requests.append(len(service.requests()))
                        walls.append(wall)
                    finally:
                        service.close()
            for name, _ in sides:
                errors, requests, walls = figures[name]
                worst = max(abs(e) for e in errors)
                print("  %-8s %-26s %-34s %-12s %s" % (text, name, spread(errors) + " (worst %.1f)" % worst,
                                                       spread(requests, "%d"), spread(walls, "%.2f")))
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
