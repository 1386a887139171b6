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
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import (TimeService, check, check_sync_reports, copy_program, free_port, own_mount_namespace,  # noqa: E402
                     own_network_namespace, report_of, run, run_case, scratch_for_every_user, small_environment,
                     spawn, wait_for, write_settings)
from time_service import FIXED_PAGE as PAGE, FIXED_TIME as PAGE_TIME  # noqa: E402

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
                               (["--format=json"], "unknown format 'json'"),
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

        runs = check_sync_reports(lambda *arguments: run_sync([work.sync, *arguments], env), service.host,
                                  NO_RIGHT)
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

    def start(self, arguments, env, pass_fds=()):
        return spawn(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                      self.work.sync, *arguments], env=env, pass_fds=pass_fds, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)

    def run(self, arguments, env):
        """Runs it to its end: (exit code, report, stderr)."""
        process = self.start(arguments, env)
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

        # A machine settings file that others may change counts for nothing:
        # the built-in defaults hold, which do not resolve in this network
        # namespace, so no service is asked.
        for owner, mode in ((65534, 0o644), (0, 0o664), (0, 0o646)):
            rights.name_service(machine.host, owner, mode)
            before = len(machine.requests())
            code, report, errors = rights.run(["--format=kv"], environment())
            case = "settings owned by %d, mode %o" % (owner, mode)
            check("must be owned by root" in errors, "%s: stderr %r" % (case, errors))
            check(len(machine.requests()) == before, case + " were used")
            check(code == 2 and report.get("network_time") == "none" and report.get("reason") == "name not resolved",
                  "%s: %d %r" % (case, code, report))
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
    # Each answer comes 0.5 s late: time enough to stop the program while
    # it waits for the first one.
    service = TimeService(work.dir, "service", offset=0.3, delay=0.5)
    try:
        rights.grant(True)
        rights.name_service(service.host)

        def as_nobody(*command):
            subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", *command],
                           check=True)

        for stopped in (False, True):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sync", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    for name in ("sync", "probe"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return run_case(globals(), args.case, args)


if __name__ == "__main__":
    sys.exit(main())
