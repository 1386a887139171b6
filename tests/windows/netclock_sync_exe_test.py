#!/usr/bin/python3
"""netclock-sync.exe run for real under Wine: its command line, reports and
exit codes against a loopback time service on this machine, where `log`
goes (beside a portable copy, under %LOCALAPPDATA% for an installed one),
and its resources (version, icon).

    netclock_sync_exe_test.py --sync FILE --wine-run FILE --icon FILE CASE

--sync is netclock-sync.exe, --wine-run scripts/wine-run (Wine without the
right to set this machine's clock: Wine passes a change of the clock on to
it), --icon the icon the program's icon group is made from.
"""
import argparse
import calendar
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import (EXPIRED_FROM, TimeService, check, check_sync_reports, copy_program, free_port,  # noqa: E402
                     make_certificates, own_mount_namespace, report_of, run, run_case, write_settings)
from time_service import FIXED_PAGE as PAGE, FIXED_TIME  # noqa: E402

NO_RIGHT = "no right to set the clock (SeSystemtimePrivilege: run as an administrator)"
USAGE_EXIT = 64
# Wine does not pass on a change below 2 s and reports it done: a test that
# must meet the refusal asks for a change well above that.
FAR_OFF = 30.0
# The machine's certificate bundle, which Wine's certificate store reads.
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def windows_path(path):
    """How a Windows program under Wine names a file of this machine (Wine's
    drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Workspace:
    """A scratch directory with a copy of netclock-sync.exe in bin\\, so that
    its `log` lands there, and a settings file naming the service."""

    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="netclock-sync-exe-test-")
        self.sync = copy_program(args.sync, os.path.join(self.dir, "bin"))
        self.log = os.path.join(self.dir, "bin", "log")
        self.settings = os.path.join(self.dir, "netclock.conf")

    def run(self, *arguments):
        return self.run_program(self.sync, *arguments)

    def run_program(self, program, *arguments):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.dir, "NETCLOCK_CONFIG": windows_path(self.settings)}
        if "NETCLOCK_WINEPREFIX" in os.environ:
            env["NETCLOCK_WINEPREFIX"] = os.environ["NETCLOCK_WINEPREFIX"]
        result = run([self.args.wine_run, program, *arguments], env=env, timeout=120)
        # Windows programs end their lines with CR LF on a console; Wine's
        # pipes pass what the program writes.
        result.stdout = result.stdout.replace("\r\n", "\n")
        result.stderr = result.stderr.replace("\r\n", "\n")
        return result

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# --- Cases --------------------------------------------------------------------

def case_command_line(args):
    """--help and --version on stdout with exit code 0, the Windows
    settings file named in the help; anything else it does not know is
    refused with exit code 64, before any request."""
    work = Workspace(args)
    try:
        result = work.run("--help")
        check(result.returncode == 0, "--help: exit code %d, %r" % (result.returncode, result.stderr))
        check(result.stdout.startswith("Usage: netclock-sync") and "--query" in result.stdout and
              "Exit status" in result.stdout, "--help says: " + result.stdout)
        check("ProgramData" in result.stdout and "netclock.conf" in result.stdout,
              "--help does not name the settings file under ProgramData: " + result.stdout)
        result = work.run("--version")
        check(result.returncode == 0 and re.match(r"^netclock-sync \d+\.\d+\.\d+\n$", result.stdout),
              "--version: %d %r" % (result.returncode, result.stdout))
        for arguments, message in ((["-autosettime"], "unknown option '-autosettime'"),
                                   (["--format=xml"], "unknown format 'xml'")):
            result = work.run(*arguments)
            check(result.returncode == USAGE_EXIT, "%r: exit code %d" % (arguments, result.returncode))
            check(result.stdout == "" and message in result.stderr, "%r: %r %r" % (arguments, result.stdout,
                                                                                  result.stderr))
    finally:
        work.close()


def case_reports_and_exit_codes(args):
    """A read-only and a setting pass against a loopback service, in both
    forms of report, `log` beside the program; a service that is down."""
    work = Workspace(args)
    service = TimeService(work.dir, "service", page=PAGE)
    try:
        write_settings(work.settings, service.host)
        runs = check_sync_reports(work.run, service.host, NO_RIGHT)
        check(len(service.requests()) == runs, "one request per run: %r" % service.requests())
        check(all(re.match(r"^GET /\?[1-9][0-9]{0,4} HTTP/1\.1$", line) for line in service.requests()),
              "requests: %r" % service.requests())
        with open(work.log, "rb") as f:
            check(f.read() == PAGE, "log beside the program does not hold the page")

        # Nothing listens: no network time, the reason, exit code 2.
        write_settings(work.settings, "127.0.0.1:%d" % free_port())
        result = work.run("--format=kv")
        report = report_of(result.stdout)
        check(result.returncode == 2, "service down: exit code %d" % result.returncode)
        check(report.get("network_time") == "none" and report.get("reason") == "connection refused",
              "service down: %r" % report)

        # Settings with a mistake: named with its line, the default kept.
        write_settings(work.settings, "http://%s/" % service.host, calendar_host="calendar.test")
        result = work.run("--settings")
        check(result.returncode == 0 and "calendar_host = calendar.test" in result.stdout and
              "time_host = http://" not in result.stdout, "--settings said: %r" % result.stdout)
        check("%s:1: time_host is not a host" % windows_path(work.settings) in result.stderr,
              "--settings: stderr %r" % result.stderr)
    finally:
        service.close()
        work.close()


def within_uncertainty(report, offset):
    """The service's true offset lies within what the report says it found:
    its offset, give or take its uncertainty (and 5 ms for the service's
    own rounding), whatever the load on the machine made the uncertainty."""
    return abs(float(report.get("offset", "nan")) - offset) <= float(report.get("uncertainty", "nan")) + 0.005


def local_app_data(prefix):
    """The prefix's %LOCALAPPDATA% as a path of this machine: Wine makes one
    profile for the Unix user beside Public."""
    users = os.path.join(prefix, "drive_c", "users")
    found = [os.path.join(users, name, "AppData", "Local") for name in os.listdir(users)
             if name != "Public" and os.path.isdir(os.path.join(users, name, "AppData", "Local"))]
    check(len(found) == 1, "user profiles in the prefix: %r" % found)
    return found[0]


def case_log_place(args):
    """`log`: beside a copy run from anywhere but Program Files; for a copy
    under the prefix's Program Files in %LOCALAPPDATA%\\netclock, made when
    missing; never through a reparse point in its place (a Unix symbolic
    link to a directory is one to Wine), the pass still reported from the
    page in memory."""
    prefix = os.environ.get("NETCLOCK_WINEPREFIX")
    check(prefix is not None and os.path.isdir(prefix), "NETCLOCK_WINEPREFIX names no prefix")
    work = Workspace(args)
    service = TimeService(work.dir, "service", page=PAGE)
    program_files = os.path.join(prefix, "drive_c", "Program Files")
    os.makedirs(program_files, exist_ok=True)
    installed_dir = tempfile.mkdtemp(prefix="netclock-log-test-", dir=program_files)
    installed = copy_program(args.sync, installed_dir)
    app_data = os.path.join(local_app_data(prefix), "netclock")
    elsewhere = os.path.join(work.dir, "elsewhere")
    os.makedirs(elsewhere)
    with open(os.path.join(elsewhere, "log"), "wb") as f:
        f.write(b"someone else's\n")

    def query(program):
        result = work.run_program(program, "--query", "--format=kv")
        report = report_of(result.stdout)
        check(result.returncode == 0 and report.get("network_time") == FIXED_TIME,
              "%s: %d %r %r" % (program, result.returncode, report, result.stderr))

    def content(path):
        with open(path, "rb") as f:
            return f.read()

    try:
        write_settings(work.settings, service.host)
        shutil.rmtree(app_data, ignore_errors=True)

        query(work.sync)
        check(content(work.log) == PAGE, "a portable copy: log beside it %r" % content(work.log))
        check(not os.path.lexists(app_data), "a portable copy made %s" % app_data)

        os.remove(work.log)
        query(installed)
        check(content(os.path.join(app_data, "log")) == PAGE, "installed: no page in %s" % app_data)
        check(os.listdir(installed_dir) == [os.path.basename(installed)],
              "installed: beside it %r" % os.listdir(installed_dir))
        check(not os.path.exists(work.log), "installed: log in the portable copy's folder")

        # A reparse point in place of the folder. (Wine names a Unix
        # symbolic link to a directory a reparse point; one to a file it
        # takes for the file itself, so `log` as a link is left to the
        # file system's own tests.)
        os.remove(os.path.join(app_data, "log"))
        os.rmdir(app_data)
        os.symlink(elsewhere, app_data)
        query(installed)
        check(content(os.path.join(elsewhere, "log")) == b"someone else's\n",
              "written through a reparse point: %r" % content(os.path.join(elsewhere, "log")))
        check(os.listdir(elsewhere) == ["log"], "made through a reparse point: %r" % os.listdir(elsewhere))
        check(len(service.requests()) == 3, "requests %r" % service.requests())
    finally:
        if os.path.islink(app_data):
            os.remove(app_data)
        shutil.rmtree(app_data, ignore_errors=True)
        shutil.rmtree(installed_dir, ignore_errors=True)
        service.close()
        work.close()


def case_precise(args):
    """--precise finds a service's offset to well within a second; a
    setting run far off meets Windows' refusal and says why."""
    work = Workspace(args)
    try:
        for offset in (0.3, -0.4):
            service = TimeService(work.dir, "offset%+.1f" % offset, offset=offset)
            try:
                write_settings(work.settings, service.host)
                result = work.run("--precise", "--query", "--format=kv")
                report = report_of(result.stdout)
                check(result.returncode == 0, "offset %+.1f: exit code %d, %r" % (offset, result.returncode,
                                                                                result.stderr))
                check(within_uncertainty(report, offset) and report.get("clock") == "untouched",
                      "offset %+.1f: %r" % (offset, report))
                requests = int(report.get("requests", "0"))
                check(1 < requests <= 8 and requests == len(service.requests()),
                      "offset %+.1f: %d requests reported, %d made" % (offset, requests, len(service.requests())))
            finally:
                service.close()

        service = TimeService(work.dir, "far", offset=FAR_OFF)
        try:
            write_settings(work.settings, service.host)
            result = work.run("--precise", "--format=kv")
            report = report_of(result.stdout)
            check(result.returncode == 1, "far off: exit code %d, %r" % (result.returncode, result.stderr))
            check(within_uncertainty(report, FAR_OFF) and report.get("method") == "step" and
                  report.get("clock") == "not-set" and report.get("reason") == NO_RIGHT, "far off: %r" % report)
        finally:
            service.close()
    finally:
        work.close()


def case_several_services(args):
    """Three loopback services, each answering only once all three have
    been asked (a client that asks one after the other waits out each
    hold), one of them an hour ahead: the two honest ones agree and the
    liar is named. Run as --query: nothing to set."""
    work = Workspace(args)
    truth = 2.0
    hold = threading.Barrier(3)

    def together():
        # Asked alone for 20 s: the barrier breaks, and the connection is
        # dropped without an answer.
        hold.wait(timeout=20)
    services = [TimeService(work.dir, "service%d" % i, offset=offset) for i, offset in
                enumerate((truth, truth + 3600, truth))]
    try:
        for service in services:
            service.server.before_answer = together
        with open(work.settings, "w") as f:
            for service in services:
                f.write("time_service = %s\n" % service.host)
        result = work.run("--query", "--format=json")
        check(result.returncode == 0, "exit code %d, %r %r" % (result.returncode, result.stdout, result.stderr))
        document = json.loads(result.stdout)
        why = {d["service"]: d["why"] for d in document["disagreed"]}
        check(document["agreed"] == [services[0].host, services[2].host] and
              abs(document["offset"] - truth) <= 1.0 and document["services"] == 3 and document["needed"] == 2,
              "agreed: %r" % document)
        check(re.fullmatch(r"disagrees by \+3(599|600)[.0-9]* s", why.get(services[1].host, "")),
              "disagreed: %r" % why)
        check(all(len(service.requests()) == 1 for service in services), "one request each")
    finally:
        for service in services:
            service.close()
        work.close()


def case_https_services(args):
    """HTTPS services verified by the system (chain and host name), their
    certificates' dates judged against the time they answer: a test CA of
    its own, which this process's own view of the machine's certificate
    bundle adds (a mount namespace: nothing changes outside it); the
    service is "localhost", since Wine matches host names, not addresses.
    Before the CA is added nothing is trusted."""
    work = Workspace(args)
    ca, certificates = make_certificates(work.dir, names=("DNS:localhost", "IP:127.0.0.1"))
    inside = (calendar.timegm(time.strptime(EXPIRED_FROM, "%Y-%m-%dT%H:%M:%S")) + 180 * 86400) - time.time()
    not_accepted = "the service's certificate was not accepted"
    # (what, certificate, the service's clock as seconds from this one, the
    # CA added, why it is refused or None when it counts)
    rows = (
        ("a certificate from a CA the system does not know", "good", 2.0, False, not_accepted),
        ("a certificate the system trusts", "good", 2.0, True, None),
        ("an expired certificate, the time answered inside its validity", "expired", inside, True, None),
        ("an expired certificate, the time answered now", "expired", 0.0, True,
         "the time it gives lies outside its certificate's validity"),
        ("a certificate for another host", "other_host", 0.0, True, not_accepted),
        ("a self-signed certificate (an interceptor)", "self_signed", 0.0, True, not_accepted),
    )
    bundle = os.path.join(work.dir, "bundle.crt")
    with open(bundle, "wb") as out:
        for part in (SYSTEM_BUNDLE, ca):
            with open(part, "rb") as f:
                out.write(f.read())
    added = False
    try:
        for what, certificate, served, with_ca, refused in rows:
            if with_ca and not added:
                own_mount_namespace()
                subprocess.run(["mount", "--bind", bundle, SYSTEM_BUNDLE], check=True)
                added = True
            service = TimeService(work.dir, what.replace(" ", "-"), offset=served, tls=certificates[certificate])
            try:
                url = "https://localhost:%d/" % service.port
                with open(work.settings, "w") as f:
                    f.write("time_service = %s\n" % url)
                result = work.run("--query", "--format=json")
                document = json.loads(result.stdout)
                if refused is None:
                    check(result.returncode == 0 and document["agreed"] == [url] and
                          abs(document["offset"] - served) <= document["uncertainty"] + 0.01,
                          "%s: %d %r" % (what, result.returncode, document))
                else:
                    why = [d["why"] for d in document["disagreed"]]
                    check(result.returncode == 2 and len(why) == 1 and why[0].startswith(refused),
                          "%s: %d %r" % (what, result.returncode, document))
                    if refused == not_accepted:
                        check(service.requests() == [], "%s: the peer was sent the request" % what)
            finally:
                service.close()
    finally:
        work.close()


# --- Resources ------------------------------------------------------------------

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
CHINESE_PRC = 0x0804


def pe_resources(path):
    """The resources of a PE file: {(type, id, language): bytes}."""
    with open(path, "rb") as f:
        image = f.read()
    check(image[:2] == b"MZ", "%s is no PE file" % path)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    check(image[pe:pe + 4] == b"PE\0\0", "%s is no PE file" % path)
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    check(struct.unpack_from("<H", image, optional)[0] == 0x20B, "not a 64-bit image")
    rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]  # data directory 2: resources
    table = optional + optional_size

    def offset_of(address):
        for i in range(sections):
            size, virtual, raw_size, raw = struct.unpack_from("<8xIIII", image, table + 40 * i)
            if virtual <= address < virtual + max(size, raw_size):
                return raw + address - virtual
        raise AssertionError("address %#x in no section" % address)

    base = offset_of(rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", image, base + directory)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, types in entries(0):
        for name, names in entries(types & 0x7FFFFFFF):
            for language, leaf in entries(names & 0x7FFFFFFF):
                data, size = struct.unpack_from("<II", image, base + leaf)
                start = offset_of(data)
                found[(kind, name, language)] = image[start:start + size]
    return found


def case_resources(args):
    """The icon group 129 in Chinese (PRC) with the icon file's images, each
    image's bytes as in the file, and a version resource that names the
    program and its version."""
    resources = pe_resources(args.sync)
    group = resources.get((RT_GROUP_ICON, 129, CHINESE_PRC))
    check(group is not None, "no icon group 129 in Chinese (PRC): %r" % sorted(k for k in resources))
    with open(args.icon, "rb") as f:
        icon = f.read()
    _, kind, count = struct.unpack_from("<HHH", icon, 0)
    check(kind == 1 and count == 11, "the icon file holds %d images" % count)
    check(struct.unpack_from("<HHH", group, 0) == (0, 1, count), "the group does not list %d icons" % count)
    for i in range(count):
        # The file's entry: 8 bytes of size and colour, then its length and
        # offset; the group's: the same 8 bytes, its length and an ID.
        described, length, offset = struct.unpack_from("<8sII", icon, 6 + 16 * i)
        in_group, group_length, number = struct.unpack_from("<8sIH", group, 6 + 14 * i)
        check(in_group == described and group_length == length, "icon %d is described otherwise" % i)
        image = resources.get((RT_ICON, number, CHINESE_PRC))
        check(image == icon[offset:offset + length], "icon %d (ID %d) is not the file's image" % (i, number))

    versions = [data for (kind, _, _), data in resources.items() if kind == RT_VERSION]
    check(len(versions) == 1, "%d version resources" % len(versions))
    text = versions[0].decode("utf-16-le", errors="replace")
    for expected in ("080404b0", "ProductName", "netclock", "OriginalFilename", "netclock-sync.exe",
                     "ProductVersion", args.version):
        check(expected in text, "the version resource lacks %r" % expected)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sync", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    return run_case(globals(), args.case, args)


if __name__ == "__main__":
    sys.exit(main())
