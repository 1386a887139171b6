#!/usr/bin/python3
"""Whole-process figures of netclock next to their floors, on a virtual
display and a loopback time service (netclock-timepage, named in a settings
file of the workspace through NETCLOCK_CONFIG).

    process_figures.py --build DIR [--runs N] [--idle-seconds N] FIGURE...

FIGURE is one of:
  memory  resident memory of `netclock -autosettime` with its first report
          box open, against a Qt Widgets program that shows one message box
  start   time from exec to the window shown: `netclock` against a Qt
          program that shows one QWebEngineView
  idle    CPU time and context switches of `netclock -autosettime` over
          60 s with its report box open, thread by thread
  sync    CPU time, wall time and peak memory of one sync as a whole
          process: `netclock-sync` (read and set; the clock is refused)
          against bench/minimal_curl_get (one libcurl GET of the same page
          and nothing else) and htpdate -q, with the window's pass
          (`netclock -autosettime` to its first report box) beside them
  peer    wall time and peak memory of one sync: htpdate -q against
          `netclock -autosettime` (exec to report box shown)
  unload  what stays resident when libcurl is loaded for one request and
          unloaded again (bench/curl_unload_residue)

The sides of a comparison run alternately in the same invocation, under the
same display, platform plugin and environment; the figures are medians of
--runs runs (7, and 15 for sync, unless given). Anything that starts
netclock, netclock-sync or htpdate starts it through
scripts/without-clock-right.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from testing import (PROXY_VARIABLES, WITHOUT_CLOCK_RIGHT, Failure, TimePageServer, VirtualDisplay,  # noqa: E402
                     find_htpdate, kib, report_of, rollup, spread, status_fields, stop)

# How long a program's window stays up before its memory is read: long
# enough for the first paint and what Qt does right after it.
SETTLE_SECONDS = 2.0
# Runs of each figure when --runs is not given.
DEFAULT_RUNS = 7
DEFAULT_RUNS_OF = {"sync": 15}
# The file bench/vmhwm_at_exit.so appends each measured program's peak to.
PEAK_RECORD_VARIABLE = "NETCLOCK_BENCH_VMHWM_FILE"


class Display:
    """An Xvfb of our own, and a connection to it that sees every top-level
    window mapped."""

    def __init__(self):
        self.screen = VirtualDisplay()
        self.x = xdisplay.Display()
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()

    def drain(self):
        while self.x.pending_events():
            self.x.next_event()

    def wait_for_map(self, process, timeout=60.0):
        """Waits for the first top-level window mapped after the call; gives
        the monotonic time at which the event arrived."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise Failure("the program ended with code %d before showing a window" % process.returncode)
            while self.x.pending_events():
                event = self.x.next_event()
                if event.type == X.MapNotify and not event.override:
                    return time.monotonic()
            time.sleep(0.0005)
        raise Failure("no window was shown")

    def close(self):
        self.x.close()
        self.screen.close()


def cpu_ns(pid, tid):
    """Time the thread spent on a CPU, in nanoseconds (schedstat), far finer
    than utime and stime, which count whole clock ticks."""
    with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0])


class Workspace:
    """A copy of the build tree's programs (netclock, netclock-sync,
    netclock-timepage) and of its lib/ (the page view module, in whatever
    layout the build has it), in a directory of their own, so that the file
    `log` that netclock-sync writes beside itself lands there; and a
    settings file that names the loopback time service."""

    def __init__(self, build, service):
        self.dir = tempfile.mkdtemp(prefix="netclock-bench-")
        for sub in ("bin", "lib"):
            shutil.copytree(os.path.join(build, sub), os.path.join(self.dir, sub), symlinks=True)
        self.netclock = os.path.join(self.dir, "bin", "netclock")
        self.sync = os.path.join(self.dir, "bin", "netclock-sync")
        for program in (self.netclock, self.sync):
            if not os.access(program, os.X_OK):
                raise Failure("%s is missing from %s/bin" % (os.path.basename(program), build))
        self.log = os.path.join(self.dir, "bin", "log")
        self.clear_log()
        self.settings = os.path.join(self.dir, "netclock.conf")
        with open(self.settings, "w") as f:
            f.write("time_host = 127.0.0.1:%d\n" % service.port)

    def clear_log(self):
        """Before a run that is to fetch the page: a page left in `log` by an
        earlier run (or copied from the build tree) would pass for this
        one's. `log` is not removed but filled with bytes that hold no time,
        about as many as a page: in use, every pass but the first writes over
        the page of the pass before."""
        with open(self.log, "wb") as f:
            f.write(b"no page fetched yet\n" * 20)

    def check_page_fetched(self):
        """A pass that found no netclock-sync or no service would be measured
        as a cheaper one: the page must be in `log`. Gives the time its time
        line shows, as netclock-sync reports it (YYYY-MM-DDTHH:MM:SS)."""
        try:
            with open(self.log, "rb") as f:
                page = f.read()
        except OSError:
            page = b""
        shown = page_time(page)
        if shown is None:
            raise Failure("the pass did not fetch the time page (log: %r)" % page[:200])
        return shown

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


TIME_LINE = re.compile(r"<p>(\d+)年(\d+)月(\d+)日<br />(\d+):(\d+):(\d+)<br />")


def page_time(page):
    """The date and time on the time line of a time page (GBK bytes), as
    YYYY-MM-DDTHH:MM:SS; None when the page has none."""
    found = TIME_LINE.search(page.decode("gbk", "replace"))
    if not found:
        return None
    return "%04d-%02d-%02dT%02d:%02d:%02d" % tuple(int(part) for part in found.groups())


def netclock_env(workspace, extra=None):
    env = dict(os.environ)
    for name in PROXY_VARIABLES:
        env.pop(name, None)
    env.update({"NETCLOCK_CONFIG": workspace.settings, "LC_ALL": "C.UTF-8"})
    env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
    env.pop(PEAK_RECORD_VARIABLE, None)
    env.update(extra or {})
    return env


def start_mapped(display, command, env):
    """Starts the command and waits for its first window; gives the process
    and the seconds from exec to the map."""
    display.drain()
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shown = display.wait_for_map(process)
    except Failure:
        stop(process)
        raise
    return process, shown - started


def median(values):
    return statistics.median(values)


def print_row(name, values, unit, fmt="%.1f"):
    print(("  %-34s median " + fmt + " %s  (runs: %s)") %
          (name, median(values), unit, ", ".join(fmt % v for v in values)))


# --- Figures -----------------------------------------------------------------

def figure_memory(args, display, service, workspace):
    print("Background mode memory: VmRSS %.1f s after the first window is shown" % SETTLE_SECONDS)
    box = os.path.join(args.build, "bench", "minimal_message_box")
    sides = {
        "netclock -autosettime": [WITHOUT_CLOCK_RIGHT, workspace.netclock, "-autosettime"],
        "one QMessageBox, same text": [box],
        "one QMessageBox, ASCII text": [box, "--ascii"],
    }
    rss = {name: [] for name in sides}
    anon = {name: [] for name in sides}
    for _ in range(args.runs or DEFAULT_RUNS):
        for name, command in sides.items():
            workspace.clear_log()
            process, _ = start_mapped(display, command, netclock_env(workspace))
            time.sleep(SETTLE_SECONDS)
            rss[name].append(kib(status_fields(process.pid)["VmRSS"]) / 1024)
            anon[name].append(rollup(process.pid)["Anonymous"] / 1024)
            stop(process)
            if command[1:2] == [workspace.netclock]:
                workspace.check_page_fetched()
    for name in sides:
        print_row(name + " RSS", rss[name], "MiB")
        print_row(name + " anonymous", anon[name], "MiB")
    ours, floor, ascii = (median(rss[name]) for name in sides)
    print("  ratio %.3f against the box with the same text (target at most 1.2)" % (ours / floor))
    print("  ratio %.3f against the box with ASCII text (the CJK font is not touched there)" % (ours / ascii))


def figure_start(args, display, service, workspace):
    print("Interactive start: exec to the window shown (X MapNotify); QTWEBENGINE_DISABLE_SANDBOX=1 on both")
    env = netclock_env(workspace, {"QTWEBENGINE_DISABLE_SANDBOX": "1"})
    home = "http://127.0.0.1:%d/" % service.port
    sides = {
        "netclock": [WITHOUT_CLOCK_RIGHT, workspace.netclock],
        "one QWebEngineView": [WITHOUT_CLOCK_RIGHT, os.path.join(args.build, "bench", "minimal_web_view"), home],
    }
    times = {name: [] for name in sides}
    for _ in range(args.runs or DEFAULT_RUNS):
        for name, command in sides.items():
            process, seconds = start_mapped(display, command, env)
            times[name].append(seconds * 1000)
            # Let the web engine finish starting before it is ended, so
            # that no half-started helper process weighs on the next run.
            time.sleep(1.0)
            stop(process)
    for name in sides:
        print_row(name, times[name], "ms")
    ours, floor = (median(times[name]) for name in sides)
    print("  ratio %.3f (target at most 1.1)" % (ours / floor))


def figure_idle(args, display, service, workspace):
    seconds = args.idle_seconds
    print("Idle cost over %d s, from %.0f s after the box is shown" % (seconds, SETTLE_SECONDS))
    sides = {
        "netclock -autosettime, report box open": [WITHOUT_CLOCK_RIGHT, workspace.netclock, "-autosettime"],
        "one QMessageBox, same text": [os.path.join(args.build, "bench", "minimal_message_box")],
    }
    for name, command in sides.items():
        workspace.clear_log()
        process, _ = start_mapped(display, command, netclock_env(workspace))
        try:
            time.sleep(SETTLE_SECONDS)
            before = thread_sample(process.pid)
            time.sleep(seconds)
            after = thread_sample(process.pid)
        finally:
            stop(process)
        if command[1:2] == [workspace.netclock]:
            workspace.check_page_fetched()
        total = sum(cpu - before[tid][1] for tid, (_, cpu, _, _) in after.items() if tid in before)
        print("  %s: CPU time %.3f ms in all (schedstat; target under 10 ms)" % (name, total / 1e6))
        for tid, (thread, cpu, voluntary, involuntary) in sorted(after.items()):
            if tid not in before:
                print("    thread %d %s started during the window" % (tid, thread))
                continue
            _, cpu0, voluntary0, involuntary0 = before[tid]
            print("    thread %-16s wake-ups %d voluntary, %d involuntary; CPU %.3f ms" %
                  (thread, voluntary - voluntary0, involuntary - involuntary0, (cpu - cpu0) / 1e6))


def thread_sample(pid):
    """Name, CPU time (ns) and context switches of every thread."""
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        tid = int(tid)
        with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
            name = f.read().strip()
        fields = status_fields(pid, tid)
        threads[tid] = (name, cpu_ns(pid, tid), kib(fields["voluntary_ctxt_switches"]),
                        kib(fields["nonvoluntary_ctxt_switches"]))
    return threads


class MeasuredRun:
    """One run of a program through bench/run_measured: CPU time of the
    program and of the processes it waited for (user+sys from wait4), wall
    time, and the peak resident memory the program itself saw at its end."""

    def __init__(self, exit_code, cpu_ms, wall_ms, peak_mib, output, errors):
        self.exit_code = exit_code
        self.cpu_ms = cpu_ms
        self.wall_ms = wall_ms
        self.peak_mib = peak_mib
        self.output = output  # standard output
        self.errors = errors  # standard error


def run_measured(args, workspace, command, env, display=None):
    """Runs `command` (a path and its arguments) as the child of
    bench/run_measured, started through scripts/without-clock-right, with
    bench/vmhwm_at_exit.so preloaded into it alone. The wrapper costs more
    CPU time than a sync (a shell and five runs of sed): measuring the
    program as run_measured's child keeps it out of the figures.

    Without `display` the program runs to its end and its output is kept;
    its wall time runs from fork to exit. With `display` it is a window
    program: its wall time runs from fork to its first window shown, and it
    is ended with SIGTERM (which run_measured passes on) SETTLE_SECONDS
    after that; its CPU time and peak run to that end."""
    result = os.path.join(workspace.dir, "measured")
    record = os.path.join(workspace.dir, "peaks")
    for path in (result, record):
        if os.path.exists(path):
            os.remove(path)
    open(record, "w").close()
    env = dict(env, **{PEAK_RECORD_VARIABLE: record})
    full = [WITHOUT_CLOCK_RIGHT, os.path.join(args.build, "bench", "run_measured"), result,
            os.path.join(args.build, "bench", "vmhwm_at_exit.so")] + command
    shown = None
    if display is None:
        done = subprocess.run(full, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        output, errors = done.stdout, done.stderr
    else:
        display.drain()
        process = subprocess.Popen(full, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            shown = display.wait_for_map(process)
            time.sleep(SETTLE_SECONDS)
        finally:
            stop(process)
        output = errors = b""
    try:
        with open(result) as f:
            fields = dict(item.split("=", 1) for item in f.read().split())
    except OSError:
        raise Failure("%s: run_measured left no figures (standard error: %r)" % (command[0], errors[-400:]))
    pid = fields["pid"]
    with open(record) as f:
        peaks = [int(line.split()[1]) for line in f if line.split()[:1] == [pid]]
    if len(peaks) != 1:
        raise Failure("%s: no peak memory arrived from its process %s (%d lines); did it end through exit()?"
                      % (command[0], pid, len(peaks)))
    if int(fields["signal"]) != 0:
        raise Failure("%s ended on signal %s" % (command[0], fields["signal"]))
    cpu_ms = (int(fields["user_us"]) + int(fields["sys_us"])) / 1000
    if shown is None:
        wall_ms = int(fields["wall_us"]) / 1000
    else:
        wall_ms = (shown - int(fields["started_ns"]) / 1e9) * 1000
    return MeasuredRun(int(fields["exit"]), cpu_ms, wall_ms, peaks[0] / 1024, output, errors)


class SyncSide:
    """One side of the sync figure: the command, and the check that its run
    did the work it is measured for (a run that failed early would measure
    cheaper). `check` gives a line about the run, or raises Failure."""

    def __init__(self, name, command, check, window=False):
        self.name = name
        self.command = command
        self.check = check
        self.window = window
        self.runs = []
        self.said = None


def sync_sides(args, service, workspace, window=True, floor=True):
    def check_floor(run):
        if run.exit_code != 0 or page_time(run.output) is None:
            raise Failure("minimal_curl_get did not fetch the page (exit %d): %r %r"
                          % (run.exit_code, run.output[:200], run.errors[-200:]))
        return None

    def check_sync(run):
        # Without the right, the clock is refused: exit code 1, the time
        # read and the clock not set.
        report = report_of(run.output.decode(errors="replace"))
        fetched = workspace.check_page_fetched()
        if run.exit_code != 1 or report.get("clock") != "not-set" or report.get("network_time") != fetched:
            raise Failure("netclock-sync: exit %d, report %r, page in log shows %s (standard error: %r)"
                          % (run.exit_code, run.output, fetched, run.errors))
        return " ".join("%s=%s" % item for item in report.items())

    def check_htpdate(run):
        said = (run.output + run.errors).decode(errors="replace").strip().replace("\n", " | ")
        if run.exit_code != 0:
            raise Failure("htpdate failed (%d): %s" % (run.exit_code, said))
        return said

    def check_window(run):
        if run.exit_code != 0:
            raise Failure("netclock -autosettime ended with exit code %d" % run.exit_code)
        workspace.check_page_fetched()
        return None

    floor_program = os.path.join(args.build, "bench", "minimal_curl_get")
    sides = []
    if floor:
        sides.append(SyncSide("one libcurl GET (minimal_curl_get)", lambda: [
            floor_program, "http://127.0.0.1:%d/?%d" % (service.port, random.randint(1, 10000))], check_floor))
        sides.append(SyncSide("netclock-sync (read and set)", lambda: [workspace.sync, "--format=kv"], check_sync))
    htpdate = find_htpdate()
    if htpdate:
        sides.append(SyncSide("htpdate -q", lambda: [htpdate, "-q", "http://127.0.0.1:%d/" % service.port],
                              check_htpdate))
    else:
        print("  htpdate is not installed (apt-get install htpdate, with its service masked); its row is left out")
    if window:
        sides.append(SyncSide("netclock -autosettime, to its box", lambda: [workspace.netclock, "-autosettime"],
                              check_window, window=True))
    return sides


def run_sides(args, display, workspace, sides, runs):
    """`runs` rounds, each running every side once; the side that goes first
    moves on by one each round."""
    env = netclock_env(workspace)
    for round_number in range(runs):
        start = round_number % len(sides)
        for side in sides[start:] + sides[:start]:
            workspace.clear_log()
            run = run_measured(args, workspace, side.command(), env, display if side.window else None)
            said = side.check(run)
            side.said = said or side.said
            side.runs.append(run)


def figure_sync(args, display, service, workspace):
    runs = args.runs or DEFAULT_RUNS_OF["sync"]
    print("One sync as a whole process: %d rounds, the sides in turn in each, against the same netclock-timepage"
          % runs)
    sides = sync_sides(args, service, workspace)
    run_sides(args, display, workspace, sides, runs)
    print("  CPU: user+sys from wait4() on the program (bench/run_measured, its parent), which counts the")
    print("  processes it waited for too; wall: fork to exit; peak: VmHWM of the program at its exit")
    print("  (bench/vmhwm_at_exit.so, preloaded). min / median / max of %d runs each:" % runs)
    print("  %-36s %-24s %-24s %s" % ("", "CPU ms", "wall ms", "peak RSS MiB"))
    for side in sides:
        print("  %-36s %-24s %-24s %s" % (side.name, spread([r.cpu_ms for r in side.runs], "%.2f"),
                                          spread([r.wall_ms for r in side.runs]),
                                          spread([r.peak_mib for r in side.runs], "%.2f")))
    for side in sides:
        if side.said:
            print("  %s said: %s" % (side.name.split(" (")[0], side.said))
    by_name = {side.name.split(" (")[0]: side for side in sides}

    def ratio(measured, floor, what, goal=None):
        if measured not in by_name or floor not in by_name:
            return
        ours, theirs = by_name[measured].runs, by_name[floor].runs
        value = median([getattr(r, what) for r in ours]) / median([getattr(r, what) for r in theirs])
        # Each round's runs, side by side: how far the ratio moves.
        rounds = [getattr(a, what) / getattr(b, what) for a, b in zip(ours, theirs)]
        verdict = "" if goal is None else "  (goal at most %.1f: %s)" % (goal, "met" if value <= goal else "NOT met")
        print("  ratio %.3f  %s, %s / %s (round by round %.2f to %.2f)%s"
              % (value, {"cpu_ms": "CPU", "wall_ms": "wall", "peak_mib": "peak RSS"}[what], measured, floor,
                 min(rounds), max(rounds), verdict))

    for what in ("cpu_ms", "peak_mib"):
        ratio("netclock-sync", "one libcurl GET", what, 1.2)
    ratio("netclock-sync", "one libcurl GET", "wall_ms")
    for what in ("cpu_ms", "wall_ms", "peak_mib"):
        ratio("netclock-sync", "htpdate -q", what)
    print("  (the window's wall time runs from exec to its report box on screen, its CPU time and peak to its")
    print("  end %.0f s later, on SIGTERM; its CPU time counts its two runs of netclock-sync, its peak does not)"
          % SETTLE_SECONDS)


def figure_peer(args, display, service, workspace):
    print("One sync next to a peer: htpdate -q (query only) against the same netclock-timepage")
    sides = sync_sides(args, service, workspace, floor=False)
    if len(sides) < 2:
        return
    run_sides(args, display, workspace, sides, args.runs or DEFAULT_RUNS)
    htpdate, window = sides
    print("  htpdate said: " + htpdate.said)
    for side, name in ((htpdate, "htpdate -q"), (window, "netclock -autosettime")):
        print_row(name + " wall", [r.wall_ms for r in side.runs], "ms")
        print_row(name + " peak RSS", [r.peak_mib for r in side.runs], "MiB")
    print("  (netclock's wall time runs from exec to its report box on screen; htpdate's to its exit. Both")
    print("  from fork, without scripts/without-clock-right's own start; peaks are VmHWM of each program itself)")


def figure_unload(args, display, service, workspace):
    print("libcurl loaded for one request and unloaded (dlopen, GET, curl_global_cleanup, dlclose, malloc_trim)")
    output = subprocess.run([os.path.join(args.build, "bench", "curl_unload_residue"),
                             "http://127.0.0.1:%d/?1" % service.port], stdout=subprocess.PIPE, text=True, check=True)
    for line in output.stdout.splitlines():
        print("  " + line)


FIGURES = {"memory": figure_memory, "start": figure_start, "idle": figure_idle, "sync": figure_sync,
           "peer": figure_peer, "unload": figure_unload}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, help="runs of each figure (default 7; 15 for sync)")
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("figures", nargs="+", choices=sorted(FIGURES))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    display = Display()
    service = TimePageServer(os.path.join(args.build, "bin", "netclock-timepage"))
    workspace = None
    try:
        workspace = Workspace(args.build, service)
        for name in args.figures:
            FIGURES[name](args, display, service, workspace)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if workspace:
            workspace.close()
        service.close()
        display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
