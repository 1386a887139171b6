#!/usr/bin/python3
"""Whole-process figures of netclock next to their floors, on a virtual
display and a loopback time service (netclock-timepage, reached as an HTTP
proxy, so the URL on the wire is the real one).

    process_figures.py --build DIR [--runs N] FIGURE...

FIGURE is one of:
  memory  resident memory of `netclock -autosettime` with its first report
          box open, against a Qt Widgets program that shows one message box
  start   time from exec to the window shown: `netclock` against a Qt
          program that shows one QWebEngineView
  idle    CPU time and context switches of `netclock -autosettime` over
          60 s with its report box open, thread by thread
  peer    wall time and peak memory of one sync: htpdate -q against
          `netclock -autosettime` (exec to report box shown)
  unload  what stays resident when libcurl is loaded for one request and
          unloaded again (bench/curl_unload_residue)

Both sides of a comparison run alternately in the same invocation, under
the same display, platform plugin and environment; the figures are medians
of --runs runs. Anything that starts netclock or htpdate starts it through
scripts/without-clock-right.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
WITHOUT_CLOCK_RIGHT = os.path.join(ROOT, "scripts", "without-clock-right")
# How long a program's window stays up before its memory is read: long
# enough for the first paint and what Qt does right after it.
SETTLE_SECONDS = 2.0


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=30.0, interval=0.005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


class Display:
    """An Xvfb of our own; the environment's DISPLAY points at it."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number
        self.x = xdisplay.Display()
        self.root = self.x.screen().root
        self.pid_atom = self.x.intern_atom("_NET_WM_PID")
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
        self.xvfb.kill()
        self.xvfb.wait()


class TimeService:
    """netclock-timepage on a free loopback port."""

    def __init__(self, build):
        self.process = subprocess.Popen([os.path.join(build, "bin", "netclock-timepage"), "--port", "0"],
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        try:
            self.port = int(line.rsplit(" ", 1)[1])
        except (IndexError, ValueError):
            raise Failure("netclock-timepage did not start: " + line)

    def close(self):
        self.process.terminate()
        self.process.wait()


def status_fields(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def kib(value):
    return int(value.split()[0])


def rollup(pid):
    """Rss split into file-backed and anonymous pages, in KiB."""
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if value.strip().endswith("kB"):
                fields[name] = kib(value)
    return fields


def cpu_ns(pid, tid):
    """Time the thread spent on a CPU, in nanoseconds (schedstat), far finer
    than utime and stime, which count whole clock ticks."""
    with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0])


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Workspace:
    """A copy of netclock, its page view module and its request helper in a
    directory of their own, laid out as in the build tree, so that its file
    `log` lands there."""

    def __init__(self, build):
        self.dir = tempfile.mkdtemp(prefix="netclock-bench-")
        for sub in ("bin", "lib"):
            shutil.copytree(os.path.join(build, sub), os.path.join(self.dir, sub), symlinks=True)
        self.netclock = os.path.join(self.dir, "bin", "netclock")
        self.log = os.path.join(self.dir, "bin", "log")

    def check_page_fetched(self):
        """A pass that found no helper or no service would be measured as a
        cheaper one: the page must be in `log`."""
        try:
            with open(self.log, "rb") as f:
                page = f.read()
        except OSError:
            page = b""
        if "年".encode("gbk") not in page:
            raise Failure("netclock's pass did not fetch the time page (log: %r)" % page[:200])

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def netclock_env(service, extra=None):
    env = dict(os.environ)
    env.update({"http_proxy": "http://127.0.0.1:%d" % service.port, "no_proxy": "", "LC_ALL": "C.UTF-8"})
    env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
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
    for _ in range(args.runs):
        for name, command in sides.items():
            process, _ = start_mapped(display, command, netclock_env(service))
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
    env = netclock_env(service, {"QTWEBENGINE_DISABLE_SANDBOX": "1"})
    home = "http://127.0.0.1:%d/" % service.port
    sides = {
        "netclock": [WITHOUT_CLOCK_RIGHT, workspace.netclock],
        "one QWebEngineView": [WITHOUT_CLOCK_RIGHT, os.path.join(args.build, "bench", "minimal_web_view"), home],
    }
    times = {name: [] for name in sides}
    for _ in range(args.runs):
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
        process, _ = start_mapped(display, command, netclock_env(service))
        try:
            time.sleep(SETTLE_SECONDS)
            before = thread_sample(process.pid)
            time.sleep(seconds)
            after = thread_sample(process.pid)
        finally:
            stop(process)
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
        fields = status_fields_task(pid, tid)
        threads[tid] = (name, cpu_ns(pid, tid), kib(fields["voluntary_ctxt_switches"]),
                        kib(fields["nonvoluntary_ctxt_switches"]))
    return threads


def status_fields_task(pid, tid):
    fields = {}
    with open("/proc/%d/task/%d/status" % (pid, tid)) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def figure_peer(args, display, service, workspace):
    print("One sync next to a peer: htpdate -q (query only) against the same netclock-timepage")
    htpdate = shutil.which("htpdate") or "/usr/sbin/htpdate"
    if not os.path.exists(htpdate):
        print("  htpdate is not installed (apt-get install htpdate); skipped")
        return
    wall = {"htpdate -q": [], "netclock -autosettime": []}
    peak = {"htpdate -q": [], "netclock -autosettime": []}
    for _ in range(args.runs):
        started = time.monotonic()
        process = subprocess.Popen([WITHOUT_CLOCK_RIGHT, htpdate, "-q", "http://127.0.0.1:%d/" % service.port],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        _, status, usage = os.wait4(process.pid, 0)
        wall["htpdate -q"].append((time.monotonic() - started) * 1000)
        peak["htpdate -q"].append(usage.ru_maxrss / 1024)
        output = process.stdout.read()
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise Failure("htpdate failed (%d): %s" % (process.returncode, output))

        process, seconds = start_mapped(display, [WITHOUT_CLOCK_RIGHT, workspace.netclock, "-autosettime"],
                                        netclock_env(service))
        wall["netclock -autosettime"].append(seconds * 1000)
        time.sleep(SETTLE_SECONDS)
        peak["netclock -autosettime"].append(kib(status_fields(process.pid)["VmHWM"]) / 1024)
        stop(process)
        workspace.check_page_fetched()
    print("  htpdate said: " + output.strip().replace("\n", " | "))
    for name in wall:
        print_row(name + " wall", wall[name], "ms")
        print_row(name + " peak RSS", peak[name], "MiB")
    print("  (netclock's wall time runs from exec to its report box on screen; htpdate's to its exit)")


def figure_unload(args, display, service, workspace):
    print("libcurl loaded for one request and unloaded (dlopen, GET, curl_global_cleanup, dlclose, malloc_trim)")
    output = subprocess.run([os.path.join(args.build, "bench", "curl_unload_residue"),
                             "http://127.0.0.1:%d/?1" % service.port], stdout=subprocess.PIPE, text=True, check=True)
    for line in output.stdout.splitlines():
        print("  " + line)


FIGURES = {"memory": figure_memory, "start": figure_start, "idle": figure_idle, "peer": figure_peer,
           "unload": figure_unload}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("figures", nargs="+", choices=sorted(FIGURES))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    display = Display()
    service = TimeService(args.build)
    workspace = Workspace(args.build)
    try:
        for name in args.figures:
            FIGURES[name](args, display, service, workspace)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        workspace.close()
        service.close()
        display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
