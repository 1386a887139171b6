#!/usr/bin/python3
"""Tests of what a build installs and packages.

    install_test.py --build DIR --bindir D --libdir D --datadir D --docdir D CASE

The directories are the build's CMAKE_INSTALL_* values. Cases:
  tree     `cmake --install` into a temporary prefix: exactly the expected
           files, icons of the sizes their folders name, desktop entries,
           the systemd unit naming the installed server
  program  the installed program finds its page view module and opens the
           web view, and finds its request helper and syncs; the installed
           server starts
  deb      `cpack -G DEB` into a temporary directory: the package's
           dependencies, contents and post-install step (skipped, exit 77,
           without dpkg-deb and dpkg-shlibdeps)
Nothing is installed outside a temporary directory.
"""
import argparse
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, **kwargs)
    check(result.returncode == 0, "%s failed (%d):\n%s%s" % (
        " ".join(command), result.returncode, result.stdout.decode(errors="replace"),
        result.stderr.decode(errors="replace")))
    return result.stdout.decode()


class Layout:
    """Where each installed file belongs, relative to the prefix."""

    def __init__(self, args):
        self.bindir, self.libdir, self.datadir, self.docdir = args.bindir, args.libdir, args.datadir, args.docdir

    def program(self):
        return os.path.join(self.bindir, "netclock")

    def server(self):
        return os.path.join(self.bindir, "netclock-timepage")

    def module(self):
        return os.path.join(self.libdir, "netclock", "libnetclock_pageview.so")

    def helper(self):
        return os.path.join(self.libdir, "netclock", "netclock-http")

    def desktop_entry(self):
        return os.path.join(self.datadir, "applications", "netclock.desktop")

    def autostart_example(self):
        return os.path.join(self.docdir, "examples", "netclock-autosettime.desktop")

    def unit_example(self):
        return os.path.join(self.docdir, "examples", "netclock-timepage.service")

    def icon(self, size):
        return os.path.join(self.datadir, "icons", "hicolor", "%dx%d" % (size, size), "apps", "netclock.png")

    def files(self):
        return {self.program(), self.server(), self.module(), self.helper(), self.desktop_entry(), self.autostart_example(),
                self.unit_example(), os.path.join(self.docdir, "README.md")} | {self.icon(s) for s in ICON_SIZES}


def install(build, prefix):
    run(["cmake", "--install", build, "--prefix", prefix])


def files_under(root):
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def check_file_set(found, expected):
    missing, extra = sorted(expected - found), sorted(found - expected)
    check(not missing and not extra, "installed files differ; missing: %s; unexpected: %s" % (missing, extra))


def check_elf(path, executable):
    with open(path, "rb") as f:
        check(f.read(4) == b"\x7fELF", path + " is not an ELF file")
    if executable:
        mode = os.stat(path).st_mode
        check(mode & stat.S_IXUSR and mode & stat.S_IXOTH, path + " is not executable by everyone")


def png_size(path):
    """(width, height) of an 8-bit RGBA PNG; fails for anything else."""
    with open(path, "rb") as f:
        head = f.read(33)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path + " is not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    check((depth, colour) == (8, 6), "%s is not 8-bit RGBA (depth %d, colour type %d)" % (path, depth, colour))
    return width, height


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]":
                key, _, value = line.partition("=")
                entry[key] = value
    return entry


def check_desktop_entries(prefix, layout):
    entries = {layout.desktop_entry(): "netclock", layout.autostart_example(): "netclock -autosettime"}
    for path, command in entries.items():
        entry = desktop_entry(os.path.join(prefix, path))
        check(entry.get("Type") == "Application", path + ": Type")
        check(entry.get("Exec") == command, "%s: Exec=%r, expected %r" % (path, entry.get("Exec"), command))
        check(entry.get("Icon") == "netclock", path + ": Icon names no installed icon")
        check(entry.get("Terminal") == "false", path + ": Terminal")
    validator = shutil.which("desktop-file-validate")
    if validator:
        run([validator] + [os.path.join(prefix, path) for path in entries])
    else:
        print("note: desktop-file-validate not found; entries checked by key only")


def unit_exec_start(path):
    with open(path) as f:
        lines = [line for line in f.read().splitlines() if line.startswith("ExecStart=")]
    check(len(lines) == 1, path + ": expected one ExecStart line")
    return lines[0][len("ExecStart="):].split()[0]


# --- Cases --------------------------------------------------------------------

def case_tree(args, work):
    layout = Layout(args)
    prefix = os.path.join(work, "prefix")
    install(args.build, prefix)
    check_file_set(files_under(prefix), layout.files())
    for path in (layout.program(), layout.server(), layout.helper()):
        check_elf(os.path.join(prefix, path), executable=True)
    check_elf(os.path.join(prefix, layout.module()), executable=False)
    for size in ICON_SIZES:
        found = png_size(os.path.join(prefix, layout.icon(size)))
        check(found == (size, size), "%s is %dx%d" % (layout.icon(size), *found))
    check_desktop_entries(prefix, layout)
    server = unit_exec_start(os.path.join(prefix, layout.unit_example()))
    check(server == os.path.join(prefix, layout.server()), "the unit starts %s, installed is %s" % (
        server, os.path.join(prefix, layout.server())))


def case_program(args, work):
    layout = Layout(args)
    prefix = os.path.join(work, "prefix")
    install(args.build, prefix)
    # Runs the installed program: the page view module and the request
    # helper must be where the program looks for them. The end-to-end cases
    # run it without the right to set the clock.
    for case in ("interactive_page_view", "background_readable_page"):
        run(["/usr/bin/python3", os.path.join(ROOT, "tests", "e2e", "netclock_e2e.py"),
             "--program", os.path.join(prefix, layout.program()), "--module", os.path.join(prefix, layout.module()),
             "--helper", os.path.join(prefix, layout.helper()), case])
    usage = run([os.path.join(prefix, layout.server()), "--help"])
    check("--listen" in usage, "the installed server's --help: " + usage)


def package_depends(deb):
    """The Depends field as a list of alternative groups, each a list of
    package names without versions."""
    field = run(["dpkg-deb", "-f", deb, "Depends"]).strip()
    return [[re.sub(r"\s*\(.*\)", "", alt).strip() for alt in group.split("|")] for group in field.split(",")]


def check_postinst(postinst, program, work):
    """Runs the package's post-install step with a stand-in for setcap."""
    own_bounding = int(re.search(r"^CapBnd:\s*(\S+)", open("/proc/self/status").read(), re.M).group(1), 16)
    # (name, exit code of setcap, drop CAP_SYS_TIME from the bounding set,
    #  setcap is called, what stderr holds)
    cases = [
        ("setcap succeeds", 0, False, True, None),
        ("setcap fails", 1, False, True, "setcap cap_sys_time+ep %s failed" % program),
        ("no CAP_SYS_TIME in the bounding set", 0, True, False, "bounding set"),
    ]
    for name, setcap_status, drop, called, message in cases:
        if not drop and not own_bounding >> 25 & 1:
            print("note: skipped postinst case '%s': this process cannot have CAP_SYS_TIME" % name)
            continue
        fake = tempfile.mkdtemp(dir=work)
        record = os.path.join(fake, "calls")
        with open(os.path.join(fake, "setcap"), "w") as f:
            f.write('#!/bin/sh\necho "$@" >> "%s"\n[ %d -eq 0 ] || echo "Failed to set capabilities on file" >&2\n'
                    'exit %d\n' % (record, setcap_status, setcap_status))
        os.chmod(os.path.join(fake, "setcap"), 0o755)
        command = [postinst, "configure", "0.0.0"]
        if drop:
            command = [os.path.join(ROOT, "scripts", "without-clock-right")] + command
        env = dict(os.environ, PATH=fake + ":/usr/sbin:/usr/bin:/sbin:/bin")
        result = subprocess.run(command, env=env, capture_output=True)
        stderr = result.stderr.decode(errors="replace")
        check(result.returncode == 0, "postinst, %s: exit code %d\n%s" % (name, result.returncode, stderr))
        calls = open(record).read().splitlines() if os.path.exists(record) else []
        if called:
            check(calls == ["cap_sys_time+ep " + program], "postinst, %s: setcap calls %r" % (name, calls))
        else:
            check(calls == [], "postinst, %s: setcap was called: %r" % (name, calls))
        if message is None:
            check(stderr == "", "postinst, %s: said %r" % (name, stderr))
        else:
            check(message in stderr and "更改本机时间出错" in stderr, "postinst, %s: said %r" % (name, stderr))


def case_deb(args, work):
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps") if not shutil.which(tool)]
    if missing:
        print("skipped: no " + " or ".join(missing))
        sys.exit(SKIP)
    layout = Layout(args)
    run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", work])
    debs = [name for name in os.listdir(work) if re.match(r"^netclock_.*\.deb$", name)]
    check(len(debs) == 1, "expected one netclock_*.deb, found %r" % debs)
    deb = os.path.join(work, debs[0])

    depends = package_depends(deb)
    names = {name for group in depends for name in group}
    for needed in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6webenginewidgets6", "qt6-qpa-plugins",
                   "libcurl4", "libcap2-bin", "libc6"):
        check(needed in names, "Depends lacks %s: %r" % (needed, depends))
    check(any("fonts-wqy-microhei" in group for group in depends), "Depends names no CJK font: %r" % depends)

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    usr = os.path.join(root, "usr")
    check_file_set(files_under(usr), layout.files())
    check(unit_exec_start(os.path.join(usr, layout.unit_example())) == "/usr/" + layout.server(),
          "the packaged unit does not start /usr/" + layout.server())

    control = os.path.join(work, "control")
    run(["dpkg-deb", "-e", deb, control])
    postinst = os.path.join(control, "postinst")
    check(os.path.exists(postinst) and os.stat(postinst).st_mode & stat.S_IXUSR, "no executable postinst")
    check_postinst(postinst, "/usr/" + layout.program(), work)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--bindir", "--libdir", "--datadir", "--docdir"):
        parser.add_argument(option, required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    case = globals().get("case_" + args.case)
    if case is None:
        print("no such case: " + args.case, file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="netclock-install-")
    try:
        case(args, work)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
