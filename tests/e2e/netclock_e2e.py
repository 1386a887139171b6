#!/usr/bin/python3
"""End-to-end tests of the real netclock program.

Each case starts netclock on its own virtual display (Xvfb), with the right
to set the clock withdrawn (scripts/without-clock-right), against a loopback
time service named in a settings file (NETCLOCK_CONFIG). The program's
windows are read and operated the way an assistive tool does it, through
the accessibility bus: no back door in the program.

    /usr/bin/python3 netclock_e2e.py --program FILE --module FILE --sync FILE CASE

FILE are the program, its page view module and netclock-sync, in a build
tree or where they are installed; each case runs copies of them, placed in
a directory of its own as they are placed to each other.

Debian's python3 is needed for pyatspi. CASE is one of the functions named
case_* below.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from Xlib import X, display as xdisplay, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import (ROOT, WITHOUT_CLOCK_RIGHT, Failure, SessionBus, TimeService, VirtualDisplay,  # noqa: E402
                     check, children_of, command_of, copy_program, free_port, processes_running, run, run_case,
                     spawn, wait_for, write_settings)
from time_service import FIXED_PAGE as TIME_PAGE  # noqa: E402

NOTICE = "本程序将在后台每30分钟同步一次时间\r\n"
FETCH_OK = "取网络时间成功"
FETCH_FAILED = "取网络时间出错"
SET_FAILED = "更改本机时间出错，请用管理员帐号或者让杀毒软件允许调整"
REQUEST_LINE = re.compile(r"^GET /\?([1-9][0-9]{0,4}) HTTP/1\.[01]$")
HOME_PAGE_LINE = re.compile(r"^GET / HTTP/1\.[01]$")
# How long one pass may take before the window kills it (kSyncRunTimeLimit).
PASS_LIMIT = 35.0


class Program:
    """Where the program under test, its page view module and netclock-sync
    are."""

    def __init__(self, binary, module, sync):
        self.binary = binary
        self.module = module
        self.sync = sync

    def copy_into(self, directory):
        """Copies all three into `directory`, the module and netclock-sync
        where the program looks for them; returns the path of the copied
        program."""
        binary = os.path.join(directory, "bin", os.path.basename(self.binary))
        module_dir = os.path.normpath(os.path.join(
            os.path.dirname(binary),
            os.path.relpath(os.path.dirname(self.module), os.path.dirname(self.binary))))
        check(module_dir.startswith(directory + os.sep), "the module lies too far from the program")
        check(os.path.dirname(self.sync) == os.path.dirname(self.binary),
              "netclock-sync does not lie beside the program")
        for source, target_dir in ((self.binary, os.path.dirname(binary)), (self.module, module_dir),
                                   (self.sync, os.path.dirname(binary))):
            copy_program(source, target_dir)
        return binary


class Session:
    """A virtual display, a session bus with the accessibility bus, a time
    service and a copy of the program in a directory of its own (so its
    file `log` is ours)."""

    def __init__(self, program, page=TIME_PAGE, service_up=True, status=200, delay=0.0):
        self.work = tempfile.mkdtemp(prefix="netclock-e2e-")
        self.processes = []
        self.display = self.bus = self.service = self.program = None
        try:
            self.binary = program.copy_into(self.work)
            self.log = os.path.join(os.path.dirname(self.binary), "log")
            self.stderr_path = os.path.join(self.work, "stderr")
            self.settings = os.path.join(self.work, "netclock.conf")
            self.display = VirtualDisplay()
            self.bus = SessionBus(accessibility=True)
            if service_up:
                self.service = TimeService(self.work, page=page, status=status, delay=delay)
                self.port = self.service.port
            else:
                self.port = free_port()
            write_settings(self.settings, "127.0.0.1:%d" % self.port)
        except BaseException:
            self.close()
            raise

    def start(self, *arguments, web_engine=False):
        """Starts the program. The web engine runs as root only with its
        sandbox off: with `web_engine`, that is set explicitly, as a user
        would (the tests run as root); otherwise the page view stays a
        notice."""
        env = dict(os.environ)
        env.update({
            "NETCLOCK_CONFIG": self.settings,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "LC_ALL": "C.UTF-8",
        })
        env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
        if web_engine:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
            env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu"
            # For a program built with AddressSanitizer: the web engine's own
            # code deletes an object through a smaller type when a page
            # closes, and leaves blocks behind in a library it has unloaded
            # by the exit, where no suppression can name it (see
            # RELIABILITY.md). Those two checks are off for such runs; the
            # page view module's leaks are checked by web_page_view_tests.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "new_delete_type_mismatch=0",
                                                         "detect_leaks=0"]))
        # A file, not a pipe: the web engine can write more than a pipe holds.
        with open(self.stderr_path, "wb") as stderr:
            self.program = spawn([WITHOUT_CLOCK_RIGHT, self.binary, *arguments], env=env, stderr=stderr)
        self.processes.append(self.program)
        return self.program

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def sync_processes(self):
        """The processes running this session's copy of netclock-sync."""
        return processes_running(os.path.join(os.path.dirname(self.binary), "netclock-sync"))

    def application(self):
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == "netclock":
                    return app
            return None
        try:
            return wait_for("netclock on the accessibility bus", find)
        except Failure:
            desktop = pyatspi.Registry.getDesktop(0)
            names = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)
                     if desktop.getChildAtIndex(i) is not None]
            program = "running"
            if self.program and self.program.poll() is not None:
                program = "ended with %d: %s" % (self.program.returncode,
                                                 self.stderr())
            raise Failure("netclock (%s) is not on the accessibility bus; there: %r" % (program, names))

    def alert(self, timeout=30.0):
        """The message box the program shows, once it shows one."""
        def find():
            app = self.application()
            return pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_ALERT and showing(a))
        return wait_for("a message box", find, timeout=timeout)

    def stop(self):
        """Ends the program, and waits until it has left the accessibility
        bus, so that the next one started is the one found there."""
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        wait_for("netclock to leave the accessibility bus", lambda: not any(
            app is not None and app.name == "netclock"
            for app in (pyatspi.Registry.getDesktop(0).getChildAtIndex(i)
                        for i in range(pyatspi.Registry.getDesktop(0).childCount))))

    def serve(self, page, status=200):
        self.service.serve(page, status)

    def requests(self):
        return self.service.requests() if self.service else []

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
                process.wait()
        for part in (self.bus, self.display, self.service):
            if part:
                part.close()
        shutil.rmtree(self.work, ignore_errors=True)


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def message_of(alert):
    labels = [a for a in iterate(alert) if a.getRole() == pyatspi.ROLE_LABEL and a.name]
    check(labels, "the box has no text")
    return labels[-1].name


def press(accessible):
    action = accessible.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press"):
            action.doAction(i)
            return
    action.doAction(0)


def button(root, name):
    return wait_for("button " + name, lambda: pyatspi.findDescendant(
        root, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == name))


def iterate(root):
    yield root
    for i in range(root.childCount):
        child = root.getChildAtIndex(i)
        if child is not None:
            yield from iterate(child)


def main_window_showing(app):
    return any(a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "获取网络时间" and showing(a)
               for a in iterate(app))


def box_text(app, name):
    box = pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_TEXT and a.name == name)
    check(box is not None, "no box named " + name)
    text = box.queryText()
    return text.getText(0, text.characterCount)


def end_with(program, sig):
    program.send_signal(sig)
    try:
        return program.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise Failure("netclock did not end on signal %d" % sig)


def check_request_form(session):
    lines = session.requests()
    check(len(lines) == 1, "expected one request, saw %r" % lines)
    match = REQUEST_LINE.match(lines[0])
    check(match, "request line %r is not GET /?N" % lines[0])
    check(1 <= int(match.group(1)) <= 10000, "query number out of range: " + lines[0])


def expect_report(session, expected, timeout=30.0):
    alert = session.alert(timeout)
    message = message_of(alert)
    check(message == expected, "report box says %r, expected %r" % (message, expected))
    return alert


# --- Cases --------------------------------------------------------------------

def case_background_readable_page(under_test):
    session = Session(under_test)
    try:
        program = session.start("-autosettime")
        alert = expect_report(session, NOTICE + FETCH_OK + "\r\n" + SET_FAILED)
        check_request_form(session)
        with open(session.log, "rb") as f:
            check(f.read() == TIME_PAGE, "log does not hold the body byte for byte")
        app = session.application()
        check(not main_window_showing(app), "the window shows in background mode")
        press(button(alert, "确定"))
        wait_for("the box to close", lambda: not showing(alert))
        time.sleep(1)
        check(program.poll() is None, "netclock ended when its box closed")
        code = end_with(program, signal.SIGTERM)
        check(code == 0, "exit code %d after SIGTERM" % code)
        with open(session.log, "rb") as f:
            check(f.read() == TIME_PAGE, "log changed when the program ended")
    finally:
        session.close()


def case_background_service_down(under_test):
    session = Session(under_test, service_up=False)
    try:
        program = session.start("-autosettime", "further", "arguments")
        expect_report(session, NOTICE + FETCH_FAILED + "\r\n" + SET_FAILED)
        with open(session.log, "rb") as f:
            check(f.read() == b"", "log should be empty after an empty body")
        # Ended while its box is open.
        code = end_with(program, signal.SIGINT)
        check(code == 0, "exit code %d after SIGINT" % code)
    finally:
        session.close()


def case_interactive_get_and_calibrate(under_test):
    session = Session(under_test)
    try:
        program = session.start()
        app = session.application()
        wait_for("the window", lambda: main_window_showing(app))
        check(session.requests() == [], "a request went out before any click")
        check(box_text(app, "网络时间") == "" and box_text(app, "本机时间") == "", "boxes not empty at start")

        press(button(app, "获取网络时间"))
        wait_for("the network time", lambda: box_text(app, "网络时间") == "2012年3月4日 12:34:56")
        local = box_text(app, "本机时间")
        check(re.match(r"^\d{4}年\d{1,2}月\d{1,2}日 \d{1,2}:\d{2}:\d{2}$", local), "local box: " + local)
        check_request_form(session)

        press(button(app, "校对本机时间"))
        wait_for("a second request", lambda: len(session.requests()) == 2)
        time.sleep(1)
        check(pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_ALERT and showing(a)) is None,
              "the calibrate pass showed a box")
        # The right to set the clock is withdrawn: the clock keeps today's
        # date, and the local box says so.
        local = box_text(app, "本机时间")
        today = time.localtime()
        check(local.startswith("%d年%d月%d日" % (today.tm_year, today.tm_mon, today.tm_mday)),
              "local box after calibrate: " + local)

        close_main_window()
        code = program.wait(timeout=15)
        check(code == 0, "exit code %d after closing the window; stderr:\n%s" % (code, session.stderr()[-4000:]))
    finally:
        session.close()


def case_unknown_argument(under_test):
    session = Session(under_test)
    try:
        program = session.start("-AutoSetTime")
        alert = session.alert()
        check("-AutoSetTime" in message_of(alert) and "-autosettime" in message_of(alert),
              "usage box: " + message_of(alert))
        press(button(alert, "确定"))
        code = program.wait(timeout=15)
        check(code == 2, "exit code %d for an unknown argument" % code)
        check("-AutoSetTime" in session.stderr(), "nothing on stderr")
        check(session.requests() == [], "a request went out")
    finally:
        session.close()


def case_interactive_page_view(under_test):
    """The page view module is found where it lies beside the program, and
    its web view opens the home page of the time service in the settings."""
    session = Session(under_test)
    try:
        program = session.start(web_engine=True)
        # Where there is no web view, the program says why on stderr.
        wait_for("the page view to ask for the home page, or a notice",
                 lambda: any(HOME_PAGE_LINE.match(line) for line in session.requests()) or
                 "网页视图" in session.stderr(), timeout=60)
        check("网页视图" not in session.stderr(), "the page view reported: " + session.stderr())
        check(not any(REQUEST_LINE.match(line) for line in session.requests()),
              "a time page request went out before any click")
        close_main_window()
        code = program.wait(timeout=30)
        check(code == 0, "exit code %d after closing the window; stderr:\n%s" % (code, session.stderr()[-4000:]))
    finally:
        session.close()


YEAR = "\u5e74"
FAILURES = [
    # (case, page, status, reason on stderr after "netclock: HOST: "; the
    # report is the failure's unless the page is readable)
    ("connection refused", None, 200, "connection refused"),
    ("not found", b"<html><body>no such page</body></html>\r\n", 404, "HTTP status 404; no line holding " + YEAR),
    ("no time line", b"<html><body>Service Unavailable</body></html>\r\n", 200, "no line holding " + YEAR),
    ("a date that does not exist", "<p>2012年2月30日<br />12:34:56<br /></p>\r\n".encode("gbk"), 200,
     "no readable date and time in the line holding " + YEAR),
    ("clock refused", TIME_PAGE, 200, "no right to set the clock (CAP_SYS_TIME)"),
    ("netclock-sync missing", TIME_PAGE, 200, None),
]


def expect_failure_reported(session, case, reason, page_readable, timeout=30.0):
    """Background mode's first box says what it always says; stderr says
    why, in one line."""
    session.start("-autosettime")
    expect_report(session, NOTICE + (FETCH_OK if page_readable else FETCH_FAILED) + "\r\n" + SET_FAILED, timeout)
    lines = [line for line in session.stderr().splitlines() if line.startswith("netclock: ")]
    check(lines == ["netclock: 127.0.0.1:%d: %s" % (session.port, reason)],
          "%s: stderr says %r, expected the reason %r" % (case, lines, reason))


def case_failure_reasons(under_test):
    session = Session(under_test)
    try:
        for case, page, status, reason in FAILURES:
            if page is None:
                session.port = free_port()
            else:
                session.port = session.service.port
                session.serve(page, status)
            write_settings(session.settings, "127.0.0.1:%d" % session.port)
            if reason is None:
                # No netclock-sync beside the program: the pass cannot run.
                program = os.path.join(os.path.dirname(session.binary), "netclock-sync")
                os.remove(program)
                session.start("-autosettime")
                expect_report(session, NOTICE + FETCH_FAILED + "\r\n" + SET_FAILED)
                expected = "netclock: %s cannot be started: no such file" % program
                check(expected in session.stderr().splitlines(), "%s: stderr %r" % (case, session.stderr()))
            else:
                expect_failure_reported(session, case, reason, page == TIME_PAGE)
            session.stop()
    finally:
        session.close()


def case_failure_reason_stalled(under_test):
    """A service that takes the request and never answers: after the time
    limit of 30 s, the pass ends with its reason."""
    session = Session(under_test, delay=45.0)
    try:
        expect_failure_reported(session, "stalled", "no complete answer within 30 s", False, timeout=60.0)
    finally:
        session.close()


def sensitive(accessible):
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


def case_responsive_window(under_test):
    """While a pass waits for a service that does not answer, the window
    answers: its buttons say they are busy, it closes on request and the
    program ends with exit code 0 at once, leaving no netclock-sync behind.
    So do a termination signal, and SIGKILL of the window (netclock-sync
    then ends with it)."""
    session = Session(under_test, delay=600.0)
    try:
        program = session.start()
        app = session.application()
        wait_for("the window", lambda: main_window_showing(app))
        get = button(app, "获取网络时间")
        press(get)
        wait_for("the request", lambda: len(session.requests()) == 1)
        children = wait_for("netclock-sync", session.sync_processes)
        check(not sensitive(get) and not sensitive(button(app, "校对本机时间")),
              "the buttons can be pressed while a pass runs")

        # The pass would end by itself only at its 35 s limit (the service
        # answers after 600 s): ending well before that, however busy the
        # machine, shows the window did not wait for it.
        started = time.monotonic()
        close_main_window()
        code = program.wait(timeout=PASS_LIMIT / 2)
        took = time.monotonic() - started
        check(code == 0, "exit code %d after closing the window during a pass" % code)
        print("closing the window during a pass: netclock ended in %.3f s" % took)
        wait_for("netclock-sync to end", lambda: not any(pid in session.sync_processes() for pid in children),
                 timeout=5)

        for ending in (signal.SIGTERM, signal.SIGKILL):
            program = session.start("-autosettime")
            count = len(session.requests())
            wait_for("the request", lambda: len(session.requests()) == count + 1)
            children = wait_for("netclock-sync", session.sync_processes)
            started = time.monotonic()
            program.send_signal(ending)
            code = program.wait(timeout=PASS_LIMIT / 2)
            if ending == signal.SIGTERM:
                took = time.monotonic() - started
                check(code == 0, "exit code %d, %.1f s after SIGTERM during a pass" % (code, took))
                print("SIGTERM during a pass: netclock ended in %.3f s" % took)
            wait_for("netclock-sync to end with netclock (signal %d)" % ending,
                     lambda: not any(pid in session.sync_processes() for pid in children), timeout=5)
    finally:
        session.close()


def case_demo_start(under_test):
    """The start `./setup run` makes (scripts/demo): the window against a
    netclock-timepage of its own shows two real times after 获取网络时间,
    says nothing on stderr but its own lines, and takes the server with it
    when it closes."""
    session = Session(under_test, service_up=False)
    try:
        build = os.path.dirname(os.path.dirname(under_test.binary))
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", LC_ALL="C.UTF-8")
        for name in ("NETCLOCK_CONFIG", "QTWEBENGINE_DISABLE_SANDBOX", "XDG_RUNTIME_DIR"):
            env.pop(name, None)
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":new_delete_type_mismatch=0:detect_leaks=0"
        with open(session.stderr_path, "wb") as stderr:
            demo = spawn([os.path.join(ROOT, "scripts", "demo"), "--build", build], env=env,
                         stdout=subprocess.PIPE, stderr=stderr, text=True)
        session.processes.append(demo)
        app = session.application()
        wait_for("the window", lambda: main_window_showing(app))
        server = wait_for("netclock-timepage", lambda: [pid for pid in children_of(demo.pid)
                                                        if "netclock-timepage" in command_of(pid)])
        # The service serves this computer's time: what the boxes show lies
        # between the press and the reading (whole seconds, so a second's
        # leeway at each end), however long the pass took.
        pressed = time.time()
        press(button(app, "获取网络时间"))
        shown = wait_for("the network time", lambda: box_text(app, "网络时间"))
        local_shown = box_text(app, "本机时间")
        read = time.time()
        network = time.mktime(time.strptime(shown, "%Y年%m月%d日 %H:%M:%S"))
        local = time.mktime(time.strptime(local_shown, "%Y年%m月%d日 %H:%M:%S"))
        check(pressed - 1 <= network <= read + 1 and pressed - 1 <= local <= read + 1,
              "the boxes show %s and %s, not this computer's time between %s and %s" % (
                  shown, local_shown, time.ctime(pressed), time.ctime(read)))

        close_main_window()
        output, _ = demo.communicate(timeout=20)
        check(demo.returncode == 0, "the demo ended with %d" % demo.returncode)
        check(not any(os.path.exists("/proc/%d" % pid) for pid in server), "the server outlived the window")
        noise = [line for line in session.stderr().splitlines() + output.splitlines()
                 if line and not line.startswith("demo: ") and line != "Sandboxing disabled by user."]
        # Under AddressSanitizer the web engine runs several times slower, and
        # its GPU process then reports contexts it could not make in time.
        if "ASAN_OPTIONS" not in os.environ:
            check(not noise, "the demo said more than its own lines: %r" % noise)

        # Another service as root: refused before anything starts, since the
        # sandbox would be off for its pages.
        if os.geteuid() == 0:
            refused = run([os.path.join(ROOT, "scripts", "demo"), "--build", build, "--service", "192.0.2.1:80"],
                          env=env, timeout=20)
            check(refused.returncode == 2 and "--service is refused as root" in refused.stderr and
                  "as a normal user" in refused.stderr and refused.stdout == "",
                  "demo --service as root: %d %r %r" % (refused.returncode, refused.stdout, refused.stderr))
    finally:
        session.close()


def close_main_window():
    """Asks the main window to close as a window manager would: the
    WM_DELETE_WINDOW client message."""
    d = xdisplay.Display()
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    for window in d.screen().root.query_tree().children:
        attributes = window.get_attributes()
        wm_class = window.get_wm_class() or ()
        geometry = window.get_geometry()
        if attributes.map_state == X.IsViewable and "netclock" in wm_class and geometry.width > 100:
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
            d.flush()
            return
    raise Failure("no netclock window to close")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--sync", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    return run_case(globals(), args.case, Program(os.path.abspath(args.program), os.path.abspath(args.module),
                                                  os.path.abspath(args.sync)))


if __name__ == "__main__":
    sys.exit(main())
