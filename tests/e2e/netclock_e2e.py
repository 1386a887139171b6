#!/usr/bin/python3
"""End-to-end tests of the real netclock program.

Each case starts netclock on its own virtual display (Xvfb), with the right
to set the clock withdrawn (scripts/without-clock-right), against a loopback
time service reached through http_proxy, so the URL on the wire is the real
one. The program's windows are read and operated the way an assistive tool
does it, through the accessibility bus: no back door in the program.

    /usr/bin/python3 netclock_e2e.py --program FILE --module FILE --helper FILE CASE

FILE are the program, its page view module and its request helper, in a
build tree or where they are installed; each case runs copies of them,
placed in a directory of its own as they are placed to each other.

Debian's python3 is needed for pyatspi. CASE is one of the functions named
case_* below.
"""
import argparse
import ctypes
import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
from Xlib import X, display as xdisplay, protocol

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import time_service  # noqa: E402

NOTICE = "本程序将在后台每30分钟同步一次时间\r\n"
FETCH_OK = "取网络时间成功"
FETCH_FAILED = "取网络时间出错"
SET_FAILED = "更改本机时间出错，请用管理员帐号或者让杀毒软件允许调整"
TIME_PAGE = ("<html>\r\n<head><title>Time</title></head>\r\n<body>\r\n"
             "<p>2012年3月4日<br />12:34:56<br /></p>\r\n</body>\r\n</html>\r\n").encode("gbk")
REQUEST_LINE = re.compile(r"^GET http://([^/]+)/\?([1-9][0-9]{0,4}) HTTP/1\.[01]$")
HOME_PAGE_LINE = re.compile(r"^GET http://[^/]+/ HTTP/1\.[01]$")


class Failure(Exception):
    pass


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For subprocesses: end when this script ends, even when it is killed
    (a test time-out), so no display or bus outlives the test."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(arguments, **options):
    return subprocess.Popen(arguments, preexec_fn=die_with_parent, **options)


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class Program:
    """Where the program under test, its page view module and its request
    helper are."""

    def __init__(self, binary, module, helper, probe_plugins=None):
        self.binary = binary
        self.module = module
        self.helper = helper
        self.probe_plugins = probe_plugins

    def copy_into(self, directory):
        """Copies all three into `directory`, the module and the helper where
        the program looks for them; returns the path of the copied program."""
        binary = os.path.join(directory, "bin", os.path.basename(self.binary))
        module_dir = os.path.normpath(os.path.join(
            os.path.dirname(binary),
            os.path.relpath(os.path.dirname(self.module), os.path.dirname(self.binary))))
        check(module_dir.startswith(directory + os.sep), "the module lies too far from the program")
        check(os.path.dirname(self.helper) == os.path.dirname(self.module),
              "the request helper does not lie beside the module")
        for source, target_dir in ((self.binary, os.path.dirname(binary)), (self.module, module_dir),
                                   (self.helper, module_dir)):
            os.makedirs(target_dir, exist_ok=True)
            shutil.copy2(source, target_dir)
        return binary


class Session:
    """A virtual display, the accessibility bus, a time service and a copy
    of the program in a directory of its own (so its file `log` is ours)."""

    def __init__(self, program, page=TIME_PAGE, service_up=True):
        self.work = tempfile.mkdtemp(prefix="netclock-e2e-")
        self.processes = []
        self.binary = program.copy_into(self.work)
        self.log = os.path.join(os.path.dirname(self.binary), "log")
        self.record = os.path.join(self.work, "requests")
        self.stderr_path = os.path.join(self.work, "stderr")
        self.page = os.path.join(self.work, "page")
        with open(self.page, "wb") as f:
            f.write(page)

        read_fd, write_fd = os.pipe()
        xvfb = spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                     pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number
        # A session bus of our own, with the accessibility bus on it. Every
        # service it starts inherits its silenced output and ends with it.
        bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                    start_new_session=True)
        self.processes.append(bus)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        check(os.environ["DBUS_SESSION_BUS_ADDRESS"], "no session bus")
        self.processes.append(spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True))
        # The program looks for the accessibility bus once, at start: it must
        # be there before the program starts.
        wait_for("the accessibility bus", accessibility_bus_up)

        if service_up:
            self.server = time_service.make_server(record=self.record, page=self.page)
            threading.Thread(target=self.server.serve_forever, daemon=True).start()
            self.port = self.server.server_address[1]
        else:
            # A port that was free a moment ago: nothing listens there.
            probe = time_service.make_server()
            self.port = probe.server_address[1]
            probe.server_close()
        self.program = None

    def start(self, *arguments, web_engine=False, as_nobody=False, more_env=None):
        """Starts the program. The web engine runs as root only with its
        sandbox off: with `web_engine`, that is set explicitly, as a user
        would (the tests run as root), and the web engine goes through the
        time service as its proxy too; otherwise the page view stays a
        notice. With `as_nobody` the program runs as the user nobody, who
        can read the copy (see open_to_everyone) but not write `log`."""
        env = dict(os.environ)
        env.update({
            "http_proxy": "http://127.0.0.1:%d" % self.port,
            "no_proxy": "",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "LC_ALL": "C.UTF-8",
        })
        env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
        if web_engine:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
            env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--proxy-server=http://127.0.0.1:%d --disable-gpu" % self.port
            # For a program built with AddressSanitizer: the web engine's own
            # code deletes an object through a smaller type when a page
            # closes, and leaves blocks behind in a library it has unloaded
            # by the exit, where no suppression can name it (see
            # RELIABILITY.md). Those two checks are off for such runs; the
            # page view module's leaks are checked by web_page_view_tests.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "new_delete_type_mismatch=0",
                                                         "detect_leaks=0"]))
        env.update(more_env or {})
        user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] if as_nobody else []
        # A file, not a pipe: the web engine can write more than a pipe holds.
        with open(self.stderr_path, "wb") as stderr:
            self.program = spawn([os.path.join(ROOT, "scripts", "without-clock-right"), *user, self.binary,
                                  *arguments], env=env, stderr=stderr)
        self.processes.append(self.program)
        return self.program

    def open_to_everyone(self):
        """Lets every user read the copy of the program and run it."""
        for directory, _, _ in os.walk(self.work):
            os.chmod(directory, 0o755)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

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

    def alert(self):
        """The message box the program shows, once it shows one."""
        def find():
            app = self.application()
            return pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_ALERT and showing(a))
        return wait_for("a message box", find)

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="latin-1") as f:
            return f.read().splitlines()

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
                process.wait()
            try:
                # The services a bus started live in its process group.
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        shutil.rmtree(self.work, ignore_errors=True)


def accessibility_bus_up():
    """True once the launcher hands out the accessibility bus's address and
    the registry on that bus answers: the program asks for both only once,
    at its start."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = re.search(r'string "([^"]+)"', reply.stdout)
    if reply.returncode != 0 or not address:
        return False
    registry = subprocess.run(["dbus-send", "--bus=" + address.group(1), "--print-reply",
                               "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                               "org.freedesktop.DBus.Properties.Get", "string:org.a11y.atspi.Accessible",
                               "string:ChildCount"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return registry.returncode == 0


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
    check(match, "request line %r is not GET http://HOST/?N" % lines[0])
    check(1 <= int(match.group(2)) <= 10000, "query number out of range: " + lines[0])


def expect_report(session, expected):
    alert = session.alert()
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
    its web view opens the time service's home page (through the proxy)."""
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


def case_gained_rights_ignore_the_caller(under_test):
    """Started with a right its caller lacks, as the package's file
    capability gives it, the program takes from its caller neither code nor
    the page it sets the clock from. Two ways in are offered: the
    environment (a style plugin through QT_PLUGIN_PATH and -style, and
    http_proxy) and the command line (a platform plugin through
    -platformpluginpath and -platform). The same runs without the gained
    right show that each would be taken otherwise.

    The right gained here is CAP_NET_BIND_SERVICE: the tests may never hold
    CAP_SYS_TIME, and the kernel starts the program in the same
    secure-execution mode for either. The program runs as nobody, since a
    right gained by root is no gain. The case runs in a network namespace of
    its own with loopback only, so the program's request to its built-in
    time service, made without the proxy, cannot leave this machine."""
    check(under_test.probe_plugins, "--probe-plugins is needed")
    own_network_namespace()
    for way in ("environment", "command line"):
        for gained in (False, True):
            session = Session(under_test)
            try:
                plugins = os.path.join(session.work, "plugins")
                shutil.copytree(under_test.probe_plugins, plugins)
                session.open_to_everyone()
                if gained:
                    run_checked(["setcap", "cap_net_bind_service+ep", session.binary])
                if way == "environment":
                    program = session.start("-autosettime", "-style", "probe", as_nobody=True,
                                            more_env={"QT_PLUGIN_PATH": plugins})
                else:
                    program = session.start("-platformpluginpath", os.path.join(plugins, "platforms"),
                                            "-platform", "probe", as_nobody=True)
                wait_for("a netclock window", lambda: netclock_window() is not None or program.poll() is not None,
                         timeout=60)
                loaded = "probe %s plugin loaded" % ("style" if way == "environment" else "platform")
                loaded = loaded in session.stderr()
                proxied = any(REQUEST_LINE.match(line) for line in session.requests())
                what = "through the %s, %s a gained right" % (way, "with" if gained else "without")
                if gained:
                    check(not loaded, "the caller's plugin was loaded " + what)
                    check(not proxied, "the time page was fetched through the caller's proxy " + what)
                    check(program.poll() is None, "netclock ended (%s) %s: %s" % (
                        program.returncode, what, session.stderr()))
                else:
                    # Nothing to prove otherwise.
                    check(loaded, "the probe plugin was not loaded " + what)
                    check(proxied or way == "command line", "no request through the proxy " + what)
                if program.poll() is None:
                    program.kill()
                    program.wait()
            finally:
                session.close()


def own_network_namespace():
    """Moves this process, and all it starts from now on, into a new network
    namespace whose only interface is loopback, brought up."""
    CLONE_NEWNET = 0x40000000
    if _libc.unshare(CLONE_NEWNET) != 0:
        raise Failure("unshare(CLONE_NEWNET): " + os.strerror(ctypes.get_errno()))
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH14x", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
    interfaces = [name for _, name in socket.if_nameindex()]
    check(interfaces == ["lo"], "the new network namespace has interfaces %r" % interfaces)


def run_checked(command):
    result = subprocess.run(command, capture_output=True, text=True)
    check(result.returncode == 0, "%s failed (%d): %s" % (" ".join(command), result.returncode, result.stderr))


def netclock_window():
    """A top-level window of netclock on the screen, or None."""
    d = xdisplay.Display()
    try:
        for window in d.screen().root.query_tree().children:
            if window.get_attributes().map_state == X.IsViewable and "netclock" in (window.get_wm_class() or ()):
                return window
        return None
    finally:
        d.close()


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
    parser.add_argument("--helper", required=True)
    parser.add_argument("--probe-plugins", help="plugin directory with the probe style plugin (styles/)")
    parser.add_argument("case")
    args = parser.parse_args()
    case = globals().get("case_" + args.case)
    if case is None:
        print("no such case: " + args.case, file=sys.stderr)
        return 2
    try:
        case(Program(os.path.abspath(args.program), os.path.abspath(args.module), os.path.abspath(args.helper),
                     args.probe_plugins and os.path.abspath(args.probe_plugins)))
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
