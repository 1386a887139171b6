"""What the Python drivers of the end-to-end and install tests, and the
whole-process benchmarks, share: failing with a message, waiting, starting
and running processes, the environment of a run, loopback time services
(netclock-timepage for the time now, time_service.py for scripted pages), a
virtual display and a session bus, nginx with the example site, namespaces
of this process's own, and what /proc says of a process."""
import ctypes
import fcntl
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import time_service

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WITHOUT_CLOCK_RIGHT = os.path.join(ROOT, "scripts", "without-clock-right")
# ctest counts a test that ends with this code as skipped.
SKIP = 77
# The environment's proxy settings: loopback services are reached directly.
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


def run_case(module_globals, name, *arguments):
    """Runs the function case_NAME of a driver with `arguments`; its exit
    code: 0 when it passed, 1 when it failed (with why on stderr), 2 when
    there is no such case."""
    case = module_globals.get("case_" + name)
    if case is None:
        print("no such case: " + name, file=sys.stderr)
        return 2
    try:
        case(*arguments)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed: " + name)
    return 0


# --- Processes ----------------------------------------------------------------

def die_with_parent():
    """For subprocesses: end when this script ends, even when it is killed
    (a test time-out), so that nothing it started outlives the test."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(arguments, **options):
    return subprocess.Popen(arguments, preexec_fn=die_with_parent, **options)


def run(command, timeout=None, **options):
    """Runs a command to its end with its output captured as text (UTF-8,
    what does not decode replaced): the CompletedProcess."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(command, timeout=timeout, encoding="utf-8", errors="replace", **options)


def run_ok(command, timeout=None, **options):
    """Runs a command that must succeed; its standard output. Fails with
    what it said otherwise."""
    result = run(command, timeout=timeout, **options)
    check(result.returncode == 0, "%s failed (%d):\n%s%s" % (
        " ".join(command), result.returncode, result.stdout or "", result.stderr or ""))
    return result.stdout


def stop(process, timeout=15):
    """Ends a process with SIGTERM, and with SIGKILL when it does not end
    within `timeout` seconds; waits for it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def small_environment(leak_check=True, **variables):
    """An environment of its own for a run: PATH, the sanitizers' settings
    of a sanitizer build, and `variables`. Without `leak_check` the leak
    check is off, as a process that gained a right or has a library
    preloaded before the sanitizer's runtime needs it."""
    env = {"PATH": "/usr/bin:/bin"}
    for name in SANITIZER_VARIABLES:
        if name in os.environ:
            env[name] = os.environ[name]
    if not leak_check and "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0:verify_asan_link_order=0"
    env.update(variables)
    return env


def report_of(output):
    """The key=value lines of a report (netclock-sync --format=kv) as a
    dict."""
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


def check_sync_reports(run_sync, host, no_right, page_moment=None):
    """netclock-sync's four reports against a service at `host` that serves
    time_service.FIXED_PAGE, run by `run_sync(*arguments)` (a
    CompletedProcess) where it may not set the clock: read-only and
    setting, as a text line and as key=value, each with its exit code; the
    reason a setting run fails, `no_right` (the reason the system gives), on
    stderr and nothing else there. Each report carries the offset and its
    uncertainty: the page's whole second, and the round trip, tell it to
    half of their sum. With `page_moment` (the seconds since 1970 at which
    the page's local time begins in the program's zone), the offset must
    match this clock's readings around the run. The number of runs, each
    one request."""
    shown = time_service.FIXED_TIME.replace("T", " ")
    refused = "netclock-sync: %s\n" % no_right
    offset = r", offset ([+-][0-9]+\.[0-9]{3}) s \(within ([0-9]+\.[0-9]{3}) s\)"
    rows = [
        (["--query"], 0, r"network time %s from %s%s\n" % (shown, re.escape(host), offset), ""),
        ([], 1, r"network time %s from %s%s; the clock was not set\n" % (shown, re.escape(host), offset), refused),
        (["--query", "--format=kv"], 0, {"host": host, "network_time": time_service.FIXED_TIME,
                                           "clock": "untouched", "requests": "1"}, ""),
        (["--format=kv"], 1, {"host": host, "network_time": time_service.FIXED_TIME, "clock": "not-set",
                              "reason": no_right, "method": "step", "requests": "1"}, refused),
    ]
    for arguments, code, expected, errors in rows:
        before = time.time()
        result = run_sync(*arguments)
        after = time.time()
        check(result.returncode == code, "%r: exit code %d, stderr %r" % (arguments, result.returncode,
                                                                          result.stderr))
        if isinstance(expected, dict):
            got = report_of(result.stdout)
            said = (got.pop("offset", "none"), got.pop("uncertainty", "none"))
            check(got == expected, "%r: said %r, expected %r" % (arguments, got, expected))
            check(re.fullmatch(r"[+-][0-9]+\.[0-9]{6}", said[0]) and re.fullmatch(r"[0-9]+\.[0-9]{6}", said[1]),
                  "%r: offset and uncertainty %r" % (arguments, said))
        else:
            match = re.fullmatch(expected, result.stdout)
            check(match, "%r: said %r, expected %r" % (arguments, result.stdout, expected))
            said = match.groups()
        check(result.stderr == errors, "%r: stderr %r, expected %r" % (arguments, result.stderr, errors))
        reported, uncertainty = float(said[0]), float(said[1])
        # The answer arrived between `before` and `after`, after a round
        # trip no longer than that: the page's second and the round trip
        # span at least 1 s and at most 1 s and the run.
        check(0.499 <= uncertainty <= 0.501 + (after - before) / 2,
              "%r: uncertainty %r, the run took %.3f s" % (arguments, uncertainty, after - before))
        if page_moment is not None:
            check(page_moment - after + 0.499 <= reported <= page_moment - before + uncertainty + 0.001,
                  "%r: offset %r, the page's second begins %.3f s from the run's start" % (
                      arguments, reported, page_moment - before))
    return len(rows)


def scratch_for_every_user(prefix):
    """A new directory (mode 0755) that every user can reach, for what a test
    runs as another user (nobody): under the temporary directory when every
    user may pass through it, else under /tmp. Such a user could not read
    the build tree in a clone under /root (mode 0700)."""
    parent = tempfile.gettempdir()
    path = os.path.realpath(parent)
    while path != "/":
        if not os.stat(path).st_mode & 0o001:
            parent = "/tmp"
            break
        path = os.path.dirname(path)
    directory = tempfile.mkdtemp(prefix=prefix, dir=parent)
    os.chmod(directory, 0o755)
    return directory


def copy_program(program, directory):
    """A copy of `program` in `directory` (made if need be), so that the
    file `log` it writes beside itself lands there; the copy's path."""
    os.makedirs(directory, exist_ok=True)
    shutil.copy2(program, directory)
    return os.path.join(directory, os.path.basename(program))


def write_settings(path, time_host, **more):
    """A settings file naming the time service (and other keys given)."""
    with open(path, "w") as f:
        f.write("time_host = %s\n" % time_host)
        for key, value in more.items():
            f.write("%s = %s\n" % (key, value))


# --- /proc ---------------------------------------------------------------------

def status_fields(pid, tid=None):
    """The fields of /proc/PID/status (or of a thread's), by name."""
    path = "/proc/%d/status" % pid if tid is None else "/proc/%d/task/%d/status" % (pid, tid)
    fields = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def kib(value):
    """The number of a field such as "1234 kB"."""
    return int(value.split()[0])


def rollup(pid):
    """/proc/PID/smaps_rollup's sizes (Rss, Pss, Anonymous, ...), in KiB."""
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if value.strip().endswith("kB"):
                fields[name] = kib(value)
    return fields


def spread(values, fmt="%.1f"):
    """min / median / max of figures, each in `fmt`."""
    return " / ".join(fmt % v for v in (min(values), statistics.median(values), max(values)))


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


def command_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def processes_running(program):
    """The processes whose executable is the file `program`."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid) == program:
                    found.append(int(pid))
            except OSError:
                pass
    return found


# --- Loopback services -----------------------------------------------------------

def free_port():
    """A loopback port that was free a moment ago: nothing listens there."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class TimePageServer:
    """netclock-timepage on a free loopback port: the time page of this
    host's clock now, as the program publishes it."""

    START_LINE = re.compile(r"^netclock-timepage: listening on 127\.0\.0\.1 port (\d+)\n$")

    def __init__(self, program, name="netclock-timepage"):
        self.program = program
        self.name = name
        self.process = spawn([program, "--port", "0"], stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        found = self.START_LINE.match(line)
        if found is None:
            self.process.kill()
            self.process.wait()
            raise Failure("netclock-timepage did not start: %r" % line)
        self.port = int(found.group(1))
        self.host = "127.0.0.1:%d" % self.port

    def pids(self):
        return [self.process.pid]

    def close(self):
        stop(self.process, timeout=10)


class TimeService:
    """tests/support/time_service.py on a free loopback port, in a thread of
    this process: a page of its own (`page`, GBK bytes; with None the time
    now on a clock `offset` seconds off), each answer `delay` seconds late
    with `status`. Every request line goes to a file in `work`."""

    def __init__(self, work, name="service", page=None, status=200, delay=0.0, offset=0.0, tls=None):
        self.record = os.path.join(work, name + "-requests")
        self.page_file = None
        if page is not None:
            self.page_file = os.path.join(work, name + "-page")
            with open(self.page_file, "wb") as f:
                f.write(page)
        self.server = time_service.make_server(record=self.record, page=self.page_file, status=status, delay=delay,
                                               offset=offset, tls=tls)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]
        self.host = "127.0.0.1:%d" % self.port

    def serve(self, page, status=200):
        """Another page, and status, from the next request on."""
        with open(self.page_file, "wb") as f:
            f.write(page)
        self.server.status = status

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="latin-1") as f:
            return f.read().splitlines()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# What `openssl ca` needs to sign with dates of its own choosing.
CA_CONFIG = """[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial.txt
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
"""

# The validity of make_certificates()' "expired" certificate, UTC.
EXPIRED_FROM = "2020-01-01T00:00:00"
EXPIRED_UNTIL = "2021-01-01T00:00:00"


def make_certificates(work, names=("IP:127.0.0.1",)):
    """A test CA made with openssl in `work` (ca.pem), valid from 2019 to two
    days from now, and certificates for loopback services: {"good":
    CA-signed for `names`, valid from now for a day, "other_host":
    CA-signed for time.example.com only, "self_signed": its own, for
    `names`, "expired": CA-signed for `names`, valid from EXPIRED_FROM to
    EXPIRED_UNTIL only}, each a (certificate, key) pair of files for
    TimeService(tls=). Returns (ca.pem, that dict)."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def new_key(name):
        return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", name + ".key"]

    def asn1(iso):
        return iso.replace("-", "").replace("T", "").replace(":", "") + "Z"

    for name, text in (("ca.cnf", CA_CONFIG), ("index.txt", ""), ("serial.txt", "01\n"),
                       ("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                  "subjectKeyIdentifier=hash\n")):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    ca_until = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + 2 * 86400))
    openssl("req", *new_key("ca"), "-out", "ca.csr", "-subj", "/CN=netclock test CA")
    openssl("ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "ca.key", "-in", "ca.csr", "-out", "ca.pem",
            "-notext", "-startdate", "20190101000000Z", "-enddate", ca_until, "-extfile", "ca.ext")
    made = {}
    for name, san, signer in (("good", ",".join(names), "ca"), ("other_host", "DNS:time.example.com", "ca"),
                              ("self_signed", ",".join(names), None), ("expired", ",".join(names), "ca")):
        with open(os.path.join(work, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\n" % san)
        if name == "expired":
            openssl("req", *new_key(name), "-out", name + ".csr", "-subj", "/CN=" + name)
            openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", name + ".csr",
                    "-out", name + ".pem", "-notext", "-startdate", asn1(EXPIRED_FROM), "-enddate",
                    asn1(EXPIRED_UNTIL), "-extfile", name + ".ext")
        elif signer:
            openssl("req", *new_key(name), "-out", name + ".csr", "-subj", "/CN=" + name)
            openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", name + ".pem", "-days", "1", "-extfile", name + ".ext")
        else:
            openssl("req", "-x509", *new_key(name), "-out", name + ".pem", "-days", "1", "-subj", "/CN=" + name,
                    "-addext", "subjectAltName=" + san)
        made[name] = (os.path.join(work, name + ".pem"), os.path.join(work, name + ".key"))
    return os.path.join(work, "ca.pem"), made


class NginxSite:
    """nginx with the example site (packaging/nginx, or `site_dir`) on a
    free loopback port, everything of it in the directory `work`:
    configuration, page, pid file, logs and temporary files. `workers` and
    `connections` are its worker_processes and worker_connections;
    `open_files` its worker_rlimit_nofile, when given."""

    SITE_DIR = os.path.join(ROOT, "packaging", "nginx")
    SITE = "netclock-time-page.conf"
    PAGE = "time.shtml"

    def __init__(self, nginx, work, site_dir=SITE_DIR, workers="1", connections=64, open_files=None,
                 access_log=True):
        self.name = "nginx"
        self.nginx = nginx
        self.site_dir = site_dir
        os.makedirs(work, exist_ok=True)
        os.chmod(work, 0o755)  # its workers run as another user
        # The free port found may be taken by another program before nginx
        # binds it: then nginx ends, and another port is tried.
        for attempt in range(5):
            self._start(os.path.join(work, "try%d" % attempt), workers, connections, open_files, access_log)
            if self.process.poll() is None:
                return
            if "Address already in use" not in self.errors():
                raise Failure("nginx ended with %d:\n%s" % (self.process.returncode, self.errors()))
        raise Failure("nginx found no free port in 5 tries")

    def _start(self, work, workers, connections, open_files, access_log):
        os.mkdir(work)
        os.chmod(work, 0o755)
        self.port = free_port()
        www = os.path.join(work, "www")
        os.mkdir(www)
        os.chmod(www, 0o755)
        shutil.copyfile(os.path.join(self.site_dir, self.PAGE), os.path.join(www, self.PAGE))
        os.chmod(os.path.join(www, self.PAGE), 0o644)

        with open(os.path.join(self.site_dir, self.SITE), encoding="utf-8") as f:
            site = f.read()
        listens = re.findall(r"(?m)^\s*listen\s[^;]*;\n", site)
        roots = re.findall(r"(?m)^\s*root\s[^;]*;\n", site)
        check(len(listens) >= 1 and len(roots) == 1, "the example site has %d listen and %d root lines"
              % (len(listens), len(roots)))
        site = site.replace(listens[0], "    listen 127.0.0.1:%d;\n" % self.port, 1)
        for line in listens[1:]:
            site = site.replace(line, "", 1)
        site = site.replace(roots[0], "    root %s;\n" % www, 1)
        site_file = os.path.join(work, self.SITE)
        with open(site_file, "w", encoding="utf-8") as f:
            f.write(site)

        built = run([self.nginx, "-V"]).stderr
        temp_paths = "".join("    %s_temp_path %s;\n" % (name, os.path.join(work, name))
                             for name, module in (("client_body", None), ("proxy", "proxy"),
                                                  ("fastcgi", "fastcgi"), ("uwsgi", "uwsgi"), ("scgi", "scgi"))
                             if module is None or "--without-http_%s_module" % module not in built)
        self.error_log = os.path.join(work, "error.log")
        self.conf = os.path.join(work, "nginx.conf")
        access = "    access_log %s;\n" % os.path.join(work, "access.log") if access_log else ""
        limit = "worker_rlimit_nofile %d;\n" % open_files if open_files else ""
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write("daemon off;\nworker_processes %s;\n%spid %s;\nerror_log %s;\n"
                    "events { worker_connections %d; }\n"
                    "http {\n%s%s    include %s;\n}\n"
                    % (workers, limit, os.path.join(work, "nginx.pid"), self.error_log, connections, access,
                       temp_paths, site_file))
        command = [self.nginx, "-p", work + "/", "-c", self.conf, "-e", self.error_log]
        tested = run(command + ["-t"])
        check(tested.returncode == 0, "nginx -t refuses the site:\n" + tested.stderr)
        self.process = spawn(command, start_new_session=True, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        # Up once it takes connections and its workers run; or ended, and
        # the caller looks at why.
        wait_for("nginx to listen on port %d" % self.port,
                 lambda: self.process.poll() is not None or (listening(self.port) and len(self.pids()) > 1),
                 timeout=15, interval=0.05)

    def pids(self):
        """The master and its workers."""
        master = self.process.pid
        try:
            with open("/proc/%d/task/%d/children" % (master, master)) as f:
                return [master] + [int(pid) for pid in f.read().split()]
        except OSError:
            return [master]

    def errors(self):
        try:
            with open(self.error_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # a graceful stop: the master waits for its workers
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        # The master led a session of its own: nothing of it may be left.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


def find_htpdate():
    """htpdate's path, or None where it is not installed."""
    htpdate = shutil.which("htpdate") or "/usr/sbin/htpdate"
    return htpdate if os.path.exists(htpdate) else None


def find_nginx():
    """nginx's path, or None where it is not installed."""
    return shutil.which("nginx") or next(
        (p for p in ("/usr/sbin/nginx", "/usr/local/sbin/nginx") if os.access(p, os.X_OK)), None)


# --- A desktop of our own ----------------------------------------------------------

class VirtualDisplay:
    """An Xvfb of our own, 1024x768; the environment's DISPLAY points at it
    from now on."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                          pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise Failure("Xvfb did not start")
        self.name = ":" + number
        os.environ["DISPLAY"] = self.name

    def close(self):
        if self.xvfb.poll() is None:
            self.xvfb.kill()
        self.xvfb.wait()


class SessionBus:
    """A session bus of our own, and with `accessibility` the accessibility
    bus on it, up and answering; the environment's DBUS_SESSION_BUS_ADDRESS
    points at it from now on. Every service the bus starts inherits its
    silenced output and ends with it."""

    def __init__(self, accessibility=True):
        self.processes = []
        self.bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                         start_new_session=True)
        self.processes.append(self.bus)
        address = self.bus.stdout.readline().decode().strip()
        if not address:
            self.close()
            raise Failure("no session bus")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        if accessibility:
            self.processes.append(spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True))
            # A program looks for the accessibility bus once, at its start:
            # it must be there before any program starts.
            wait_for("the accessibility bus", accessibility_bus_up)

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


def accessibility_bus_up():
    """True once the launcher hands out the accessibility bus's address and
    the registry on that bus answers: a program asks for both only once,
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


# --- Namespaces ----------------------------------------------------------------------

def own_network_namespace():
    """Moves this process, and all it starts from now on, into a new network
    namespace whose only interface is loopback, brought up: nothing sent
    from here can leave this machine."""
    if _libc.unshare(CLONE_NEWNET) != 0:
        raise Failure("unshare(CLONE_NEWNET): " + os.strerror(ctypes.get_errno()))
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH14x", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
    interfaces = [name for _, name in socket.if_nameindex()]
    check(interfaces == ["lo"], "the new network namespace has interfaces %r" % interfaces)


def own_mount_namespace():
    """Moves this process into a mount namespace of its own, with nothing
    shared back: mounts made from now on are seen by it and its children
    only."""
    if _libc.unshare(CLONE_NEWNS) != 0:
        raise Failure("unshare(CLONE_NEWNS): " + os.strerror(ctypes.get_errno()))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
