#!/usr/bin/python3
"""netclock.exe, the window on Win32, run for real under Wine on a virtual
display and read from outside by window_driver.exe (class, id, text and
rectangle of each control; clicks posted as BM_CLICK), against a loopback
time service of this machine.

    netclock_exe_test.py --exe FILE --short-period FILE --sync FILE --driver FILE --wine-run FILE CASE

--exe is netclock.exe, --short-period the build of it for the tests whose
timer ticks every 3 s, --sync netclock-sync.exe, --driver
window_driver.exe, --wine-run scripts/wine-run (Wine without the right to
set this machine's clock). --screenshot FILE keeps a picture of the window
after 获取网络时间 (case passes).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import TimeService, check, copy_program, run, run_case, wait_for, write_settings  # noqa: E402
from time_service import FIXED_PAGE as PAGE  # noqa: E402

# The page's time is in 2012: far more than the 2 s under which Wine takes a
# change of the clock as done without passing it on, so the change is
# refused (no right to set the clock) and the report says so.
GET_OK = "取网络时间成功"
GET_FAILED = "取网络时间出错"
SET_FAILED = "更改本机时间出错，请用管理员帐号或者让杀毒软件允许调整"
NOTICE = "本程序将在后台每30分钟同步一次时间"
PAGE_TIME = "2012年3月4日 12:34:56"
REPORT_BOX = "NetclockReportBox"

# Every wait below is for something that does happen; its bound only stops
# a case whose program hangs, and a passing case never waits it out. On a
# machine loaded by parallel builds a Wine process has taken over a minute
# to start, so the bounds are that many times what an idle machine needs.
PATIENCE = 4

# The form: (id, class, text at start, left, top, width, height).
CONTROLS = [
    (101, "ComboBox", "", 8, 8, 504, 20),
    (102, "Button", "获取网络时间", 528, 8, 80, 24),
    (103, "Static", "网络时间", 8, 40, 184, 16),
    (104, "Static", "本机时间", 256, 40, 120, 16),
    (105, "Edit", "", 8, 56, 240, 24),
    (106, "Edit", "", 256, 56, 240, 24),
    (107, "Button", "校对本机时间", 528, 56, 80, 24),
    (108, "NetclockPageView", "", 8, 88, 608, 240),
]
GET_BUTTON, CALIBRATE_BUTTON, NETWORK_BOX, LOCAL_BOX = 102, 107, 105, 106

# Wine draws its own frames (no window manager on the virtual display), and
# the dialog fonts fall back to one with Chinese glyphs.
PREFIX_SETTINGS = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="Y"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"
"Tahoma"="WenQuanYi Micro Hei"
"SimSun"="WenQuanYi Micro Hei"
"Segoe UI"="WenQuanYi Micro Hei"
"""


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "r": "\r", "n": "\n"}.get(m.group(1), m.group(1)), text)


class Driver:
    """window_driver.exe, one process for the whole case: a command a line."""

    def __init__(self, args, env, image):
        self.process = subprocess.Popen([args.wine_run, args.driver, image], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        lines = []
        while True:
            line = self.process.stdout.readline()
            check(line != "", "the driver ended")
            line = line.rstrip("\n")
            if line == ".":
                return lines
            lines.append(line)

    def window(self):
        """(visible, title, rect), {id: (class, enabled, rect, text)}; None when there is no window."""
        lines = self.ask("main")
        if not lines:
            return None
        head = lines[0].split("\t")
        window = (head[1] == "1", unescape(head[2]), tuple(int(v) for v in head[3:7]))
        controls = {}
        for line in lines[1:]:
            fields = line.split("\t")
            controls[int(fields[2])] = (fields[1], fields[3] == "1", tuple(int(v) for v in fields[4:8]),
                                        unescape(fields[8]))
        return window, controls

    def boxes(self):
        return [unescape(line.split("\t", 1)[1]) for line in self.ask("boxes " + REPORT_BOX)]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30 * PATIENCE)


class Workspace:
    """A scratch directory with netclock.exe (or its short-period build) and
    netclock-sync.exe side by side in bin\\, a settings file naming a loopback
    service for all three pages, and the driver."""

    def __init__(self, args, short_period=False):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="netclock-exe-test-")
        self.service = TimeService(self.dir, "service", page=PAGE)
        self.settings = os.path.join(self.dir, "netclock.conf")
        write_settings(self.settings, self.service.host, search_host=self.service.host,
                       calendar_host=self.service.host)
        bin_dir = os.path.join(self.dir, "bin")
        program = copy_program(args.short_period if short_period else args.exe, bin_dir)
        self.exe = os.path.join(bin_dir, "netclock.exe")
        if program != self.exe:
            os.rename(program, self.exe)
        copy_program(args.sync, bin_dir)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.dir, "NETCLOCK_CONFIG": windows_path(self.settings),
                    "DISPLAY": os.environ.get("DISPLAY", ""), "XAUTHORITY": os.environ.get("XAUTHORITY", "")}
        if "NETCLOCK_WINEPREFIX" in os.environ:
            self.env["NETCLOCK_WINEPREFIX"] = os.environ["NETCLOCK_WINEPREFIX"]
        reg = os.path.join(self.dir, "prefix.reg")
        with open(reg, "w") as f:
            f.write(PREFIX_SETTINGS)
        run([args.wine_run, "regedit.exe", "/S", windows_path(reg)], env=self.env, timeout=120)
        self.process = None
        self.driver = Driver(args, self.env, os.path.basename(self.dir))

    def start(self, *arguments):
        # Files, not pipes: Wine's desktop process, started for the first
        # window, inherits them and would hold a pipe open.
        with open(os.path.join(self.dir, "stdout"), "wb") as out, open(os.path.join(self.dir, "stderr"), "wb") as err:
            self.process = subprocess.Popen([self.args.wine_run, self.exe, *arguments], env=self.env, stdout=out,
                                            stderr=err)

    def output(self, name):
        with open(os.path.join(self.dir, name), encoding="utf-8", errors="replace") as f:
            return f.read().replace("\r\n", "\n")

    def requests(self, path=None):
        lines = self.service.requests()
        if path is None:
            return lines
        return [line for line in lines if line.startswith("GET %s " % path)]

    def time_requests(self):
        return [line for line in self.service.requests() if re.match(r"^GET /\?[1-9][0-9]{0,4} ", line)]

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.driver.close()
        self.service.close()
        # The prefix ends with this case's display: the next case's first
        # window starts the prefix's desktop again, on its own display.
        prefix = self.env.get("NETCLOCK_WINEPREFIX")
        if prefix:
            subprocess.run([os.path.join(os.path.dirname(self.args.wine_run), "without-clock-right"),
                            "wineserver", "-w"], env={**self.env, "WINEPREFIX": prefix}, timeout=60 * PATIENCE)
        shutil.rmtree(self.dir, ignore_errors=True)


def shown_window(work):
    wait_for("the window", lambda: (w := work.driver.window()) and w[0][0], timeout=60 * PATIENCE)
    return work.driver.window()


def boxes_of(work):
    _, controls = work.driver.window()
    return controls[NETWORK_BOX][3], controls[LOCAL_BOX][3]


def buttons_enabled(work):
    _, controls = work.driver.window()
    return controls[GET_BUTTON][1] and controls[CALIBRATE_BUTTON][1]


def close_and_check_exit(work):
    work.driver.ask("close")
    code = work.process.wait(timeout=60 * PATIENCE)
    check(code == 0, "exit code %d after closing the window" % code)
    check(work.driver.ask("count netclock-sync.exe") == ["0"], "netclock-sync.exe left running")


# --- Cases --------------------------------------------------------------------

def case_window(args):
    """No argument: the window shows with an empty title at 50,50 with its
    outer size, and every control of the form at its place with its text;
    closing it during a pass ends the program with exit code 0 and leaves
    no netclock-sync.exe running."""
    work = Workspace(args)
    try:
        work.start()
        (visible, title, rect), controls = shown_window(work)
        check(title == "", "title %r" % title)
        check(rect == (50, 50, 631, 359), "outer rectangle %r" % (rect,))
        for control_id, cls, text, left, top, width, height in CONTROLS:
            check(control_id in controls, "no control %d" % control_id)
            got_class, enabled, got_rect, got_text = controls[control_id]
            check(got_class.lower() == cls.lower(), "control %d: class %s" % (control_id, got_class))
            check(enabled, "control %d disabled" % control_id)
            check(got_text == text, "control %d: text %r" % (control_id, got_text))
            # A combo box's closed height follows its font.
            expected = (left, top, width, height)
            check(got_rect == expected or (control_id == 101 and got_rect[:3] == expected[:3] and
                                           abs(got_rect[3] - height) <= 4),
                  "control %d at %r, not %r" % (control_id, got_rect, expected))
        check(work.time_requests() == [], "a time request at start: %r" % work.requests())

        # Closed while a pass waits for a slow service: the run of
        # netclock-sync.exe ends with the window.
        work.service.server.delay = 30.0
        work.driver.ask("click %d" % GET_BUTTON)
        wait_for("the request", lambda: work.time_requests(), timeout=60 * PATIENCE)
        check(not buttons_enabled(work), "buttons enabled during a pass")
        close_and_check_exit(work)
    finally:
        work.close()


# How the system ends the program besides its close button: the driver's
# command, and what it answers. Under Wine a console control event ends
# the process with exit code 0 whether or not the program's handler takes
# it, so that row checks the outcome (no run of netclock-sync.exe left),
# not the handler; the end of the session is the program's own doing.
ENDINGS = [
    ("the end of the session", "endsession", ["1"]),
    ("the console closed", "control 2", ["1"]),
]


def case_end_of_session(args):
    """The end of the session (WM_QUERYENDSESSION agreed to, then
    WM_ENDSESSION) and each console control event end the program cleanly
    while a pass waits for a slow service: exit code 0, no netclock-sync.exe
    left running."""
    work = Workspace(args)
    try:
        for name, command, answer in ENDINGS:
            print("%s: %s" % (name, command))
            work.start()
            shown_window(work)
            work.service.server.delay = 30.0
            requests = len(work.time_requests())
            work.driver.ask("click %d" % GET_BUTTON)
            wait_for("the request", lambda: len(work.time_requests()) > requests, timeout=60 * PATIENCE)
            check(work.driver.ask("count netclock-sync.exe") == ["1"], "%s: no run of netclock-sync.exe" % name)
            said = work.driver.ask(command)
            check(said == answer, "%s: the driver said %r" % (name, said))
            code = work.process.wait(timeout=60 * PATIENCE)
            check(code == 0, "%s: exit code %d" % (name, code))
            wait_for("the run's end", lambda: work.driver.ask("count netclock-sync.exe") == ["0"],
                     timeout=10 * PATIENCE)
            work.service.server.delay = 0.0
    finally:
        work.close()


def case_passes(args):
    """获取网络时间 and 校对本机时间 against the loopback service: both boxes
    filled, one request per pass, the buttons disabled while it runs, no
    box; the picture of the window after 获取网络时间."""
    work = Workspace(args)
    try:
        work.start()
        shown_window(work)
        work.driver.ask("click %d" % GET_BUTTON)
        wait_for("the get pass", lambda: boxes_of(work)[0] != "" and buttons_enabled(work), timeout=60 * PATIENCE)
        network, local = boxes_of(work)
        check(network == PAGE_TIME, "network-time box %r" % network)
        check(re.match(r"^\d{4}年\d{1,2}月\d{1,2}日 \d{1,2}:\d{2}:\d{2}$", local), "local-time box %r" % local)
        check(len(work.time_requests()) == 1, "get: requests %r" % work.time_requests())
        if args.screenshot:
            time.sleep(0.5)  # the last paint
            run(["import", "-window", "root", "-crop", "700x420+20+20", args.screenshot], timeout=60)

        # Calibrate: the change is refused under Wine (no right); no box says so.
        work.driver.ask("click %d" % CALIBRATE_BUTTON)
        wait_for("the calibrate pass", lambda: len(work.time_requests()) == 2 and buttons_enabled(work),
                 timeout=60 * PATIENCE)
        check(boxes_of(work)[0] == PAGE_TIME, "network-time box after calibrate %r" % boxes_of(work)[0])
        check(work.driver.boxes() == [], "a box after calibrate: %r" % work.driver.boxes())

        # A second click while a pass runs starts no second pass.
        work.service.server.delay = 2.0
        work.driver.ask("click %d" % GET_BUTTON)
        wait_for("the buttons disabled", lambda: not buttons_enabled(work), timeout=30 * PATIENCE)
        work.driver.ask("click %d" % GET_BUTTON)
        wait_for("the pass's end", lambda: buttons_enabled(work), timeout=60 * PATIENCE)
        time.sleep(1.0)
        check(len(work.time_requests()) == 3, "clicks during a pass: requests %r" % work.time_requests())
        close_and_check_exit(work)
    finally:
        work.close()


def case_page_list(args):
    """The page view opens the home page; a choice from the page list makes
    the service receive exactly that page's request; typed text none."""
    work = Workspace(args)
    try:
        work.start()
        shown_window(work)
        wait_for("the home page", lambda: work.requests("/"), timeout=30 * PATIENCE)
        _, controls = work.driver.window()
        check(controls[101][3] == "", "page list text at start %r" % controls[101][3])
        work.driver.ask("choose 2")
        wait_for("the calendar page", lambda: work.requests("/calendar/calendar.htm"), timeout=30 * PATIENCE)
        check(len(work.requests("/calendar/calendar.htm")) == 1, "requests %r" % work.requests())
        work.driver.ask("type http://%s/more/" % work.service.host)
        time.sleep(2.0)  # a request would come within 50 ms
        check(work.requests("/more/") == [], "typed text navigated: %r" % work.requests())
        check(work.time_requests() == [], "a time request: %r" % work.requests())
        close_and_check_exit(work)
    finally:
        work.close()


def case_background(args):
    """-autosettime (the build whose timer ticks every 3 s): no window; the
    start-up box with the notice and the refusal; ticks update that one box
    in place; closed, the program runs on and the next tick opens a box."""
    work = Workspace(args, short_period=True)
    try:
        work.start("-autosettime", "more")
        wait_for("the start-up box", lambda: work.driver.boxes(), timeout=60 * PATIENCE)
        boxes = work.driver.boxes()
        check(boxes == [NOTICE + "\r\n" + GET_OK + "\r\n" + SET_FAILED], "start-up box %r" % boxes)
        window = work.driver.window()
        check(window is not None and not window[0][0], "the window shows in background mode")
        # Ticks while the box is open: one box, now with a later report alone.
        wait_for("a tick's pass", lambda: len(work.time_requests()) >= 3, timeout=60 * PATIENCE)
        wait_for("the report in place", lambda: work.driver.boxes() == [GET_OK + "\r\n" + SET_FAILED],
                 timeout=30 * PATIENCE)
        work.driver.ask("ok " + REPORT_BOX)
        requests = len(work.time_requests())
        wait_for("the next tick", lambda: len(work.time_requests()) > requests, timeout=60 * PATIENCE)
        check(work.process.poll() is None, "the program ended after its box was closed")
        wait_for("the next box", lambda: work.driver.boxes() == [GET_OK + "\r\n" + SET_FAILED], timeout=30 * PATIENCE)
        check(len(work.driver.boxes()) == 1, "more than one box")

        # The service goes away: the reports say so, the program goes on.
        work.service.close()
        wait_for("a failed report", lambda: work.driver.boxes() == [GET_FAILED + "\r\n" + SET_FAILED],
                 timeout=60 * PATIENCE)
        check(work.process.poll() is None, "the program ended")
    finally:
        work.close()


def case_unknown_argument(args):
    """Any other first argument: a message box naming it, exit code 2, no window."""
    work = Workspace(args)
    try:
        work.start("-AutoSetTime")
        wait_for("the error box", lambda: work.driver.ask("boxes #32770"), timeout=60 * PATIENCE)
        text = unescape(work.driver.ask("boxes #32770")[0].split("\t", 1)[1])
        check("无法识别的参数：“-AutoSetTime”" in text and "-autosettime" in text, "error box %r" % text)
        window = work.driver.window()
        check(window is None or not window[0][0], "the window shows")
        work.driver.ask("ok #32770")
        code = work.process.wait(timeout=60 * PATIENCE)
        check(code == 2, "exit code %d" % code)
        check("无法识别的参数" in work.output("stderr"), "stderr: %r" % work.output("stderr"))
        check(work.time_requests() == [], "a request: %r" % work.requests())
    finally:
        work.close()


def case_help(args):
    """--help and --version on standard output, exit code 0, no window; the
    help names what ends the program on Windows, and no POSIX signal."""
    work = Workspace(args)
    try:
        for argument, pattern in (("--help", r"^Usage: netclock \[-autosettime\]"),
                                  ("--version", r"^netclock \d+\.\d+\.\d+\n")):
            work.start(argument)
            code = work.process.wait(timeout=120 * PATIENCE)
            check(code == 0 and re.match(pattern, work.output("stdout")),
                  "%s: %d %r" % (argument, code, work.output("stdout")))
            if argument == "--help":
                said = work.output("stdout")
                check("SIG" not in said and "the session ended" in said, "--help: %r" % said)
    finally:
        work.close()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--short-period", "--sync", "--driver", "--wine-run"):
        parser.add_argument(option, required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("case")
    args = parser.parse_args()
    return run_case(globals(), args.case, args)


if __name__ == "__main__":
    sys.exit(main())
