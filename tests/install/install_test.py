#!/usr/bin/python3
"""Tests of what a build installs and packages.

    install_test.py --build DIR --bindir D --libdir D --datadir D --docdir D CASE

The directories are the build's CMAKE_INSTALL_* values; the rest (the
settings directory, the default hosts, the settings file the programs read)
comes from the build's CMakeCache.txt. Cases:
  tree     `cmake --install` into temporary prefixes: exactly the expected
           files, the settings file in PREFIX/etc or, for a prefix .../usr,
           in .../etc, kept when installing again; icons of the sizes their
           folders name, desktop entries, programs without a run path, the
           systemd units naming the installed programs
  program  the installed program finds its page view module and opens the
           web view, and runs the installed netclock-sync to sync; the
           installed netclock-sync and server start
  deb      `cpack -G DEB` into a temporary directory: the package's
           dependencies, contents, conffile and post-install step, and that
           cpack refuses a package whose programs would not read that
           conffile, or without manual pages (skipped, exit 77, without
           dpkg-deb and dpkg-shlibdeps)
  lintian  the package under lintian: no error and no warning (skipped
           without lintian)
  appstream the installed AppStream metadata under appstreamcli, and what
           it says of the installed files (skipped without appstreamcli)
The tree case also checks the documents Debian wants: the copyright file
in its machine-readable form, the changelog and the manual pages, compressed
with gzip -9n, a page for each program, and each page as man reads it.
Nothing is installed outside a temporary directory. Every program is started
through scripts/without-clock-right.
"""
import argparse
import gzip
import os
import re
import shutil
import stat
import struct
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import ROOT, SKIP, WITHOUT_CLOCK_RIGHT, Failure, check, run, run_case, run_ok  # noqa: E402

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
SETTINGS_KEYS = ("time_host", "search_host", "calendar_host", "precise", "step_threshold", "max_step")
# Where a package puts the settings file, and so where the programs of a
# build that is packaged must read it.
PACKAGED_SETTINGS_FILE = "/etc/netclock/netclock.conf"
SYNC_UNIT = "netclock-sync.service"
# Each systemd unit, and the program its ExecStart names (none for the
# timer and the socket).
UNITS = {"netclock-timepage.service": "netclock-timepage", "netclock-timepage.socket": None, SYNC_UNIT: "netclock-sync",
         "netclock-sync.timer": None}
# The AppStream component of the window, and so its metainfo file's name.
APPSTREAM_ID = "org.example.netclock"
# The manual pages, by file name under MANDIR/manN.
MAN_PAGES = ["netclock.1", "netclock-sync.1", "netclock.conf.5", "netclock-timepage.8"]
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def build_cache(build):
    """The build's CMake cache: name -> value."""
    values = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"^([^#/][^:=]*):[A-Z_]+=(.*)$", line.rstrip("\n"))
            if match:
                values[match.group(1)] = match.group(2)
    return values


class Layout:
    """Where each installed file belongs, relative to the prefix, and what
    the build was configured with."""

    def __init__(self, args):
        self.bindir, self.libdir, self.datadir, self.docdir = args.bindir, args.libdir, args.datadir, args.docdir
        cache = build_cache(args.build)
        self.sysconfdir = cache["CMAKE_INSTALL_SYSCONFDIR"]
        self.localstatedir = cache["CMAKE_INSTALL_LOCALSTATEDIR"]
        self.mandir = cache.get("CMAKE_INSTALL_MANDIR") or os.path.join(cache["CMAKE_INSTALL_DATAROOTDIR"], "man")
        self.man_pages_built = cache.get("NETCLOCK_MAN_PAGES", "ON").upper() in ("ON", "TRUE", "YES", "1")
        self.settings_file_read = cache["NETCLOCK_SETTINGS_FILE"]
        # Every setting's default, as netclock-sync --settings shows it.
        self.default_hosts = {
            "time_host": cache["NETCLOCK_TIME_HOST"],
            "search_host": cache["NETCLOCK_SEARCH_HOST"],
            "calendar_host": cache["NETCLOCK_CALENDAR_HOST"],
            "precise": "no",
            "step_threshold": "0.5",
            "max_step": "none",
        }
        absolute = [d for d in (self.bindir, self.libdir, self.datadir, self.docdir, self.sysconfdir, self.mandir,
                             self.localstatedir) if os.path.isabs(d)]
        if absolute:
            # Such a directory would be installed to as it is, outside the
            # temporary prefix.
            print("skipped: absolute install directories %s" % absolute)
            sys.exit(SKIP)

    def program(self):
        return os.path.join(self.bindir, "netclock")

    def sync(self):
        return os.path.join(self.bindir, "netclock-sync")

    def server(self):
        return os.path.join(self.bindir, "netclock-timepage")

    def module(self):
        return os.path.join(self.libdir, "netclock", "libnetclock_pageview.so")

    def desktop_entry(self):
        return os.path.join(self.datadir, "applications", "netclock.desktop")

    def autostart_example(self):
        return os.path.join(self.docdir, "examples", "netclock-autosettime.desktop")

    def unit(self, name):
        return os.path.join("lib", "systemd", "system", name)

    def nginx_examples(self):
        return {os.path.join(self.docdir, "examples", "nginx", name)
                for name in ("netclock-time-page.conf", "time.shtml")}

    def icon(self, size):
        return os.path.join(self.datadir, "icons", "hicolor", "%dx%d" % (size, size), "apps", "netclock.png")

    def settings_file(self, etc):
        return os.path.join(etc, "netclock", "netclock.conf")

    def clock_lock(self, var):
        return os.path.join(var, "lib", "netclock", "lock")

    def copyright(self):
        return os.path.join(self.docdir, "copyright")

    def changelog(self):
        return os.path.join(self.docdir, "changelog.gz")

    def metainfo(self):
        return os.path.join(self.datadir, "metainfo", APPSTREAM_ID + ".metainfo.xml")

    def man_page(self, page):
        return os.path.join(self.mandir, "man" + page.rsplit(".", 1)[1], page + ".gz")

    def man_pages(self):
        return [self.man_page(page) for page in MAN_PAGES] if self.man_pages_built else []

    def elf_files(self):
        return [self.program(), self.sync(), self.server(), self.module()]

    def files(self, usr, etc, var):
        """Every installed file, relative to the install root, for the
        prefix at `usr`, the settings directory at `etc` and the state
        directory at `var` (all relative to that root)."""
        under_prefix = {self.program(), self.sync(), self.server(), self.module(), self.desktop_entry(),
                        self.autostart_example(), os.path.join(self.docdir, "README.md"), self.copyright(),
                        self.changelog(), self.metainfo()}
        under_prefix |= set(self.man_pages())
        under_prefix |= {self.unit(name) for name in UNITS} | {self.icon(s) for s in ICON_SIZES}
        under_prefix |= self.nginx_examples()
        return ({os.path.normpath(os.path.join(usr, f)) for f in under_prefix} | {self.settings_file(etc)} |
                {self.clock_lock(var)})


def install(build, prefix):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    run_ok(["cmake", "--install", build, "--prefix", prefix], env=env)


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


def check_no_run_path(path):
    """An installed program that holds a right must load nothing from a
    directory its file names; none of them needs one."""
    readelf = shutil.which("readelf")
    check(readelf is not None, "readelf (binutils) is needed to read the dynamic section")
    dynamic = run_ok([readelf, "-d", "-W", path])
    found = [line.strip() for line in dynamic.splitlines() if "(RPATH)" in line or "(RUNPATH)" in line]
    check(not found, "%s has a run path: %s" % (path, found))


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
        run_ok([validator] + [os.path.join(prefix, path) for path in entries])
    else:
        print("note: desktop-file-validate not found; entries checked by key only")


def unit_settings(path):
    """Every `key=value` of a systemd unit: key -> list of values."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and line[0] not in "#;[":
                key, _, value = line.partition("=")
                values.setdefault(key.strip(), []).append(value.strip())
    return values


def unit_exec_start(path):
    lines = unit_settings(path).get("ExecStart", [])
    check(len(lines) == 1, path + ": expected one ExecStart line")
    return lines[0].split()[0]


def check_units(root, layout, usr, bindir):
    """The units under root/usr name the programs in `bindir`, as seen by
    systemd once installed."""
    for name, program in UNITS.items():
        path = os.path.join(root, usr, layout.unit(name))
        if program is None:
            check("ExecStart" not in unit_settings(path), path + " starts a program")
            continue
        started = unit_exec_start(path)
        check(started == os.path.join(bindir, program), "%s starts %s, installed is %s" % (
            name, started, os.path.join(bindir, program)))


def check_sync_unit_may_set_clock(path):
    """What netclock-sync.service must keep among its hardening: the one
    right it needs, and no setting that takes that right away again."""
    unit = unit_settings(path)
    for key in ("AmbientCapabilities", "CapabilityBoundingSet"):
        granted = " ".join(unit.get(key, [])).split()
        check("CAP_SYS_TIME" in granted, "%s: %s lacks CAP_SYS_TIME: %r" % (path, key, granted))
    protect = unit.get("ProtectClock", ["no"])[-1].lower()
    check(protect in ("no", "false", "off", "0"), "%s: ProtectClock=%s forbids setting the clock" % (path, protect))
    filters = unit.get("SystemCallFilter", [])
    allowed = [f for f in filters if not f.startswith("~")]
    denied = " ".join(f[1:] for f in filters if f.startswith("~")).split()
    check(any("@clock" in f.split() for f in allowed) or not allowed,
          "%s: SystemCallFilter allows no @clock: %r" % (path, filters))
    for group in ("@clock", "@privileged", "clock_settime", "settimeofday"):
        check(group not in denied, "%s: SystemCallFilter denies %s" % (path, group))


# The time daemons Debian ships, which netclock-sync's units stop when they
# start (and the other way round).
OTHER_TIME_DAEMONS = ("systemd-timesyncd.service", "chrony.service", "ntpsec.service", "ntp.service",
                      "openntpd.service")


def check_time_units(service, timer):
    """What a packaged time service carries: it excludes the other time
    daemons, orders itself before time-sync.target, and neither it nor its
    timer runs where the clock cannot be set."""
    for path in (service, timer):
        unit = unit_settings(path)
        conflicts = " ".join(unit.get("Conflicts", [])).split()
        for daemon in OTHER_TIME_DAEMONS:
            check(daemon in conflicts, "%s: Conflicts= lacks %s: %r" % (path, daemon, conflicts))
        check(unit.get("ConditionCapability") == ["CAP_SYS_TIME"],
              "%s: ConditionCapability=%r" % (path, unit.get("ConditionCapability")))
    unit = unit_settings(service)
    for key in ("Wants", "Before"):
        check("time-sync.target" in " ".join(unit.get(key, [])).split(), "%s: %s= lacks time-sync.target" % (
            service, key))


def verify_units(paths):
    """systemd's own reading of the units: unknown keys, bad values, a
    program that is not there. It warns and exits 0 for most faults, so
    any output counts."""
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("note: systemd-analyze not found; units checked by key only")
        return
    result = run([analyze, "verify", "--man=no"] + paths)
    output = result.stdout + result.stderr
    check(result.returncode == 0 and output.strip() == "", "systemd-analyze verify (%d):\n%s" % (
        result.returncode, output))


def sync_settings(sync, settings_file):
    """(exit code, stdout, stderr) of `netclock-sync --settings` reading
    `settings_file`."""
    env = dict(os.environ, NETCLOCK_CONFIG=settings_file)
    result = run([WITHOUT_CLOCK_RIGHT, sync, "--settings"], env=env)
    return result.returncode, result.stdout, result.stderr


def check_settings_file(path, sync, layout, work):
    """The installed settings file changes nothing, and each of its
    commented-out lines, once uncommented, is a setting netclock-sync
    accepts with the build's default."""
    mode = os.stat(path).st_mode
    check(not mode & (stat.S_IWGRP | stat.S_IWOTH), "%s is writable by group or others (%o): netclock-sync "
          "ignores it when it holds its right" % (path, stat.S_IMODE(mode)))
    with open(path, encoding="utf-8") as f:
        text = f.read()
    expected = "".join("%s = %s\n" % (key, layout.default_hosts[key]) for key in SETTINGS_KEYS)

    uncommented, keys = [], []
    for line in text.splitlines():
        match = re.match(r"^#\s*([A-Za-z_.-]+\s*=.*)$", line)
        if match:
            line = match.group(1)
            keys.append(line.partition("=")[0].strip())
        uncommented.append(line)
    check(sorted(keys) == sorted(SETTINGS_KEYS), "%s: commented-out settings %r, expected each of %r once" % (
        path, keys, SETTINGS_KEYS))
    every_key = os.path.join(tempfile.mkdtemp(dir=work), "netclock.conf")
    with open(every_key, "w", encoding="utf-8") as f:
        f.write("\n".join(uncommented) + "\n")

    # Each value under where it came from: the built-in settings, or the file.
    for name, settings_file, source in (("as installed", path, "built in"),
                                        ("with every key uncommented", every_key, every_key)):
        status, out, err = sync_settings(sync, settings_file)
        check(status == 0 and err == "" and out == "# %s\n%s" % (source, expected),
              "netclock-sync --settings, %s: exit code %d\n%s%s" % (name, status, out, err))


def check_help(sync, settings_file):
    result = run([WITHOUT_CLOCK_RIGHT, sync, "--help"])
    out = result.stdout
    check(result.returncode == 0 and result.stderr == "", "%s --help: exit code %d\n%s%s" % (
        sync, result.returncode, out, result.stderr))
    check(settings_file in out, "%s --help does not name its settings file %s:\n%s" % (sync, settings_file, out))


def program_version(program):
    """The version a program gives with --version: the last word."""
    return run_ok([WITHOUT_CLOCK_RIGHT, program, "--version"]).split()[-1]


def check_gzip_9n(path):
    """A file compressed as Debian wants it: gzip at its best level (-9),
    without the original name or a time stamp (-n). Gives the uncompressed
    bytes."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) > 18 and data[:3] == b"\x1f\x8b\x08", path + " is not gzip data")
    flags, mtime, level = data[3], struct.unpack("<I", data[4:8])[0], data[8]
    check(not flags & 0x08, path + " holds the name of the file it was made from (gzip without -n)")
    check(mtime == 0, path + " holds a time stamp (gzip without -n)")
    check(level == 2, path + " is not compressed at the best level (gzip without -9)")
    return gzip.decompress(data)


def control_paragraphs(text, source):
    """The paragraphs of a file in Debian's control format, each a dict of
    field -> value; continuation lines are joined to the value with a
    newline, " ." standing for an empty line."""
    paragraphs, current = [], []
    for number, line in enumerate(text.splitlines(), 1):
        where = "%s:%d: " % (source, number)
        if not line.strip():
            if current:
                paragraphs.append(current)
            current = []
        elif line[0] in " \t":
            check(current, where + "a continuation line with no field before it")
            field, value = current[-1]
            current[-1] = (field, value + "\n" + ("" if line.strip() == "." else line.strip()))
        else:
            field, colon, value = line.partition(":")
            check(colon and re.match(r"^[A-Za-z][A-Za-z0-9-]*$", field), where + "not a field: %r" % line)
            check(field not in dict(current), where + "%s given twice in one paragraph" % field)
            current.append((field, value.strip()))
    if current:
        paragraphs.append(current)
    return [dict(p) for p in paragraphs]


def check_copyright(path):
    """The copyright file in Debian's machine-readable format: the format's
    header, a Files paragraph for every file (*) first, each with its
    copyright and licence, and the text of every licence named."""
    with open(path, encoding="utf-8") as f:
        paragraphs = control_paragraphs(f.read(), path)
    check(paragraphs and paragraphs[0].get("Format") == COPYRIGHT_FORMAT,
          "%s: the first paragraph lacks Format: %s" % (path, COPYRIGHT_FORMAT))
    check(paragraphs[0].get("Upstream-Name") == "netclock", path + ": Upstream-Name is not netclock")
    files = [p for p in paragraphs[1:] if "Files" in p]
    check(files and files[0]["Files"] == "*", path + ": the first Files paragraph is not for every file (*)")
    texts = {}
    for paragraph in paragraphs[1:]:
        name, _, text = paragraph.get("License", "").partition("\n")
        check(name.strip(), "%s: a paragraph without a licence: %r" % (path, paragraph))
        if text.strip():
            texts[name.strip()] = text
        elif "Files" not in paragraph:
            raise Failure("%s: the licence paragraph %s holds no text" % (path, name))
    for paragraph in files:
        check(paragraph.get("Copyright"), "%s: Files: %s names no copyright" % (path, paragraph["Files"]))
        name = paragraph["License"].partition("\n")[0].strip()
        check(name in texts, "%s: Files: %s: the text of the licence %s is nowhere" % (path, paragraph["Files"], name))


def check_changelog(path, version):
    """The Debian changelog of a native package, its first entry for the
    version the programs report, and a trailer line that dpkg can read."""
    text = check_gzip_9n(path).decode("utf-8")
    first = text.splitlines()[0]
    check(re.match(r"^netclock \(%s\) [a-z-]+; urgency=[a-z]+$" % re.escape(version), first),
          "%s: the first entry is %r, the programs are version %s" % (path, first, version))
    check(re.search(r"^ -- [^<>\n]+ <[^<>@\n]+@[^<>\n]+>  \w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}$",
                    text, re.M), path + ": the first entry has no trailer line \" -- NAME <EMAIL>  DATE\"")


def roff_text(roff):
    """A page's roff source with the font changes scdoc writes taken out,
    so that names and options read as they are typed."""
    return re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-").replace("\\&", "")


def roff_section(text, heading):
    """The lines of the section .SH HEADING of a page."""
    match = re.search(r"^\.SH %s\n(.*?)(?=^\.SH |\Z)" % re.escape(heading), text, re.M | re.S)
    return match.group(1) if match else None


def help_options(help_text):
    """The options a --help text lists: the -x, --name and -name at the
    start of its indented lines, before the gap to their description."""
    options = set()
    for line in help_text.splitlines():
        match = re.match(r"^ +(-\S.*?)(?: {2,}|$)", line)
        if match:
            options |= set(re.findall(r"(?<![\w-])--?[a-z][a-z-]*", match.group(1)))
    return options


def help_exit_codes(help_text):
    """The exit codes an "Exit status:" list in a --help text names."""
    _, _, tail = help_text.partition("Exit status:\n")
    return set(re.findall(r"^ +(\d+) ", tail, re.M))


def read_man_page(man, path):
    """What man makes of a page at 80 columns, in a UTF-8 locale and in the
    C locale: anything on stderr (groff's warnings among it) fails."""
    shown = None
    for locale in ("C.UTF-8", "C"):
        env = dict(os.environ, MANWIDTH="80", LC_ALL=locale)
        for variable in ("MANOPT", "MANPAGER", "PAGER", "MANROFFOPT"):
            env.pop(variable, None)
        result = run([man, "--warnings", "-l", path], env=env)
        err = result.stderr
        check(result.returncode == 0 and err == "", "MANWIDTH=80 LC_ALL=%s man --warnings -l %s: exit code %d\n%s" % (
            locale, path, result.returncode, err))
        if shown is None:
            shown = result.stdout
    return shown


def check_man_pages(prefix, layout):
    """The manual pages: compressed as Debian wants them, read by man
    without a warning, named as whatis reads them, with the sections of
    their neighbours; one for each installed program, which documents every
    option and exit code of its --help; references only to pages that are
    there; the settings file the programs read."""
    if not layout.man_pages_built:
        print("note: built without manual pages (NETCLOCK_MAN_PAGES=OFF)")
        return
    man = shutil.which("man")
    check(man is not None, "man (Debian: man-db) is needed to read the manual pages")
    sources = {}
    for page in MAN_PAGES:
        path = os.path.join(prefix, layout.man_page(page))
        source = roff_text(check_gzip_9n(path).decode("utf-8"))
        sources[page] = source
        name, section = page.rsplit(".", 1)
        check(re.search(r'^\.TH "%s" "%s" ' % (re.escape(name), section), source, re.M),
              "%s: no .TH line for %s(%s)" % (path, name, section))
        shown = read_man_page(man, path)
        check(re.search(r"^NAME\n +%s - \S" % re.escape(name), shown, re.M),
              "%s: the NAME section is not \"%s - what it is\":\n%s" % (path, name, shown[:400]))
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "SEE ALSO"):
            check(roff_section(source, heading) is not None, "%s has no %s section" % (path, heading))
        for other, number in re.findall(r"\b(netclock[\w.-]*)\((\d)\)", source):
            check("%s.%s" % (other, number) in MAN_PAGES, "%s refers to %s(%s), which is not installed" % (
                path, other, number))
    check(layout.settings_file_read in sources["netclock.conf.5"] and
          layout.settings_file_read in sources["netclock-sync.1"],
          "the manual pages do not name the settings file the programs read, " + layout.settings_file_read)

    bindir = os.path.join(prefix, layout.bindir)
    for program in sorted(os.listdir(bindir)):
        pages = [p for p in MAN_PAGES if p.rsplit(".", 1)[0] == program and p[-1] in "18"]
        check(pages, "%s has no manual page in section 1 or 8" % program)
        source = sources[pages[0]]
        usage = run_ok([WITHOUT_CLOCK_RIGHT, os.path.join(bindir, program), "--help"])
        missing = sorted(o for o in help_options(usage) if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(o), source))
        check(not missing, "%s(%s) does not document %s, which its --help names" % (
            program, pages[0][-1], ", ".join(missing)))
        codes = help_exit_codes(usage)
        if codes:
            status = roff_section(source, "EXIT STATUS") or ""
            documented = set(re.findall(r"^(\d+)$", status, re.M))
            check(codes == documented, "%s(%s) documents the exit codes %s, its --help %s" % (
                program, pages[0][-1], sorted(documented), sorted(codes)))


def check_metainfo(root, usr, layout):
    """What the AppStream metadata says of the installed files: the desktop
    entry it launches, the programs it provides, the version of its
    release."""
    prefix = os.path.join(root, usr)
    path = os.path.join(prefix, layout.metainfo())
    component = ElementTree.parse(path).getroot()
    check(component.tag == "component" and component.get("type") == "desktop-application",
          path + " is no desktop application's component")
    check(component.findtext("id") == APPSTREAM_ID, "%s: id %r, its file is named for %s" % (
        path, component.findtext("id"), APPSTREAM_ID))
    launchables = [l.text for l in component.findall("launchable") if l.get("type") == "desktop-id"]
    check(launchables == [os.path.basename(layout.desktop_entry())], "%s launches %r, the desktop entry is %s" % (
        path, launchables, layout.desktop_entry()))
    for binary in component.findall("provides/binary"):
        check(os.path.isfile(os.path.join(prefix, layout.bindir, binary.text)),
              "%s provides %s, which is not installed" % (path, binary.text))
    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    for tag in ("name", "summary"):
        check(any(e.get(lang) == "zh_CN" for e in component.findall(tag)), "%s: no %s in zh_CN" % (path, tag))
    check(component.find("content_rating[@type='oars-1.1']") is not None, path + ": no OARS 1.1 content rating")
    releases = [r.get("version") for r in component.findall("releases/release")]
    version = program_version(os.path.join(prefix, layout.sync()))
    check(releases[:1] == [version], "%s: latest release %r, the programs are version %s" % (path, releases, version))


# --- Cases --------------------------------------------------------------------

def case_tree(args, work):
    layout = Layout(args)
    prefix = os.path.join(work, "prefix")
    install(args.build, prefix)
    check_file_set(files_under(prefix), layout.files(".", layout.sysconfdir, layout.localstatedir))
    for path in (layout.program(), layout.sync(), layout.server()):
        check_elf(os.path.join(prefix, path), executable=True)
    check_elf(os.path.join(prefix, layout.module()), executable=False)
    for path in layout.elf_files():
        check_no_run_path(os.path.join(prefix, path))
    for size in ICON_SIZES:
        found = png_size(os.path.join(prefix, layout.icon(size)))
        check(found == (size, size), "%s is %dx%d" % (layout.icon(size), *found))
    check_desktop_entries(prefix, layout)
    check_units(prefix, layout, ".", os.path.join(prefix, layout.bindir))
    check_sync_unit_may_set_clock(os.path.join(prefix, layout.unit(SYNC_UNIT)))
    check_time_units(os.path.join(prefix, layout.unit(SYNC_UNIT)),
                     os.path.join(prefix, layout.unit("netclock-sync.timer")))
    verify_units([os.path.join(prefix, layout.unit(name)) for name in UNITS])
    settings = os.path.join(prefix, layout.settings_file(layout.sysconfdir))
    check_settings_file(settings, os.path.join(prefix, layout.sync()), layout, work)
    check_copyright(os.path.join(prefix, layout.copyright()))
    check_changelog(os.path.join(prefix, layout.changelog()), program_version(os.path.join(prefix, layout.sync())))
    check_man_pages(prefix, layout)

    # Installing again keeps the machine's settings.
    own = "# this machine's\ntime_host = 127.0.0.1:8080\n"
    with open(settings, "w", encoding="utf-8") as f:
        f.write(own)
    install(args.build, prefix)
    with open(settings, encoding="utf-8") as f:
        check(f.read() == own, "installing again replaced the settings in " + settings)

    # The settings of programs under .../usr go in .../etc, as a package
    # has them (the deb case checks the package itself); the units name the
    # programs where they are.
    staged = os.path.join(work, "staged")
    install(args.build, os.path.join(staged, "usr"))
    try:
        check_file_set(files_under(staged), layout.files("usr", layout.sysconfdir, layout.localstatedir))
        check_units(staged, layout, "usr", os.path.join(staged, "usr", layout.bindir))
    except Failure as failure:
        raise Failure("prefix DIR/usr: %s" % failure)


def case_program(args, work):
    layout = Layout(args)
    prefix = os.path.join(work, "prefix")
    install(args.build, prefix)
    # Runs the installed program: the page view module and netclock-sync
    # must be where the program looks for them. The end-to-end cases run it
    # without the right to set the clock.
    for case in ("interactive_page_view", "background_readable_page"):
        run_ok(["/usr/bin/python3", os.path.join(ROOT, "tests", "e2e", "netclock_e2e.py"),
             "--program", os.path.join(prefix, layout.program()), "--module", os.path.join(prefix, layout.module()),
             "--sync", os.path.join(prefix, layout.sync()), case])
    check_help(os.path.join(prefix, layout.sync()), layout.settings_file_read)
    usage = run_ok([os.path.join(prefix, layout.server()), "--help"])
    check("--listen" in usage, "the installed server's --help: " + usage)


def package_depends(deb):
    """The Depends field as a list of alternative groups, each a list of
    package names with their version, if any."""
    field = run_ok(["dpkg-deb", "-f", deb, "Depends"]).strip()
    return [[alt.strip() for alt in group.split("|")] for group in field.split(",")]


def library_packages(programs, sonames):
    """For each soname, the package that holds the library of that name
    the programs load on this system (as ldd finds it)."""
    paths = {}
    for program in programs:
        for line in run_ok(["ldd", program]).splitlines():
            match = re.match(r"\s*(\S+) => (/\S+)", line)
            if match:
                paths[match.group(1)] = match.group(2)
    holders = {}
    for soname in sonames:
        check(soname in paths, "%s do not load %s: %r" % (programs, soname, paths))
        # dpkg knows a library by the path it was packaged at: /lib/... or
        # /usr/lib/..., as the release merged them.
        for path in (paths[soname], os.path.realpath(paths[soname])):
            result = run(["dpkg-query", "-S", path])
            if result.returncode == 0:
                holders[soname] = result.stdout.split(":")[0].strip()
                break
        check(soname in holders, "no package holds %s" % paths[soname])
    return holders


def package_name(alternative):
    return re.sub(r"\s*\(.*\)", "", alternative)


FAKE_SETCAP = r"""#!/bin/sh
# Records its arguments; keeps each file's capabilities in $STATE/caps.
echo "$*" >> "$STATE/calls"
if [ "$1" = -r ]; then
  [ %(remove)d -eq 0 ] || { echo "Failed to remove capabilities on file '$2'" >&2; exit 1; }
  held="$STATE/caps/$(echo "$2" | tr / _)"
  [ -e "$held" ] || { echo "File '$2' has no capablity to remove" >&2; exit 1; }
  rm "$held"
  exit 0
fi
[ %(set)d -eq 0 ] || { echo "Failed to set capabilities on file" >&2; exit 1; }
echo "$1" > "$STATE/caps/$(echo "$2" | tr / _)"
"""

FAKE_GETCAP = r"""#!/bin/sh
for file; do
  held="$STATE/caps/$(echo "$file" | tr / _)"
  [ ! -e "$held" ] || echo "$file $(cat "$held")"
done
"""


def check_postinst(postinst, sync, window, work):
    """Runs the package's post-install step with stand-ins for setcap and
    getcap that remember which file holds which capability."""
    own_bounding = int(re.search(r"^CapBnd:\s*(\S+)", open("/proc/self/status").read(), re.M).group(1), 16)
    grant, remove = "cap_sys_time+ep " + sync, "-r " + window
    # (name, argument, capabilities before, setcap fails to set, setcap
    #  fails to remove, drop CAP_SYS_TIME from the bounding set,
    #  setcap calls, capabilities after, what stderr holds)
    cases = [
        ("first install", "configure", {}, False, False, False,
         [grant], {sync: "cap_sys_time+ep"}, None),
        ("configured again", "configure", {sync: "cap_sys_time+ep"}, False, False, False,
         [grant], {sync: "cap_sys_time+ep"}, None),
        ("upgrade from a version that gave netclock the right", "configure", {window: "cap_sys_time+ep"},
         False, False, False, [remove, grant], {sync: "cap_sys_time+ep"}, None),
        ("the old right cannot be removed", "configure", {window: "cap_sys_time+ep"}, False, True, False,
         [remove, grant], {window: "cap_sys_time+ep", sync: "cap_sys_time+ep"}, ["setcap -r " + window]),
        ("setcap fails", "configure", {}, True, False, False,
         [grant], {}, ["setcap cap_sys_time+ep %s failed" % sync, "更改本机时间出错"]),
        ("no CAP_SYS_TIME in the bounding set", "configure", {window: "cap_sys_time+ep"}, False, False, True,
         [remove], {}, ["bounding set", "更改本机时间出错"]),
        ("not a configure step", "abort-upgrade", {window: "cap_sys_time+ep"}, False, False, False,
         [], {window: "cap_sys_time+ep"}, None),
    ]
    for name, argument, before, set_fails, remove_fails, drop, calls_expected, after, messages in cases:
        if not drop and not own_bounding >> 25 & 1:
            print("note: skipped postinst case '%s': this process cannot have CAP_SYS_TIME" % name)
            continue
        state = tempfile.mkdtemp(dir=work)
        fakes = os.path.join(state, "bin")
        os.makedirs(os.path.join(state, "caps"))
        os.makedirs(fakes)
        for file, held in before.items():
            with open(os.path.join(state, "caps", file.replace("/", "_")), "w") as f:
                f.write(held + "\n")
        for tool, text in (("setcap", FAKE_SETCAP % {"set": set_fails, "remove": remove_fails}),
                           ("getcap", FAKE_GETCAP)):
            with open(os.path.join(fakes, tool), "w") as f:
                f.write(text)
            os.chmod(os.path.join(fakes, tool), 0o755)
        command = [postinst, argument, "0.0.0"]
        if drop:
            command = [WITHOUT_CLOCK_RIGHT] + command
        env = dict(os.environ, PATH=fakes + ":/usr/sbin:/usr/bin:/sbin:/bin", STATE=state)
        result = run(command, env=env)
        stderr = result.stderr
        check(result.returncode == 0, "postinst, %s: exit code %d\n%s" % (name, result.returncode, stderr))
        record = os.path.join(state, "calls")
        calls = open(record).read().splitlines() if os.path.exists(record) else []
        check(calls == calls_expected, "postinst, %s: setcap calls %r, expected %r" % (name, calls, calls_expected))
        held = {}
        for entry in os.listdir(os.path.join(state, "caps")):
            held[entry.replace("_", "/")] = open(os.path.join(state, "caps", entry)).read().strip()
        check(held == after, "postinst, %s: capabilities afterwards %r, expected %r" % (name, held, after))
        if messages is None:
            check(stderr == "", "postinst, %s: said %r" % (name, stderr))
        else:
            check(all(m in stderr for m in messages), "postinst, %s: said %r, expected %r" % (name, stderr, messages))


def check_postrm(postrm):
    """Purge, and only purge, removes the state directory the installed
    netclock-sync keeps `log` in; nothing else under /var/lib. Run on a
    /var/lib of its own (a tmpfs in a mount namespace of its own)."""
    check(os.path.exists(postrm) and os.stat(postrm).st_mode & stat.S_IXUSR, "no executable postrm")
    script = r"""
        mount -t tmpfs tmpfs /var/lib
        mkdir -p /var/lib/netclock /var/lib/other
        echo page > /var/lib/netclock/log
        for action in remove upgrade "$@"; do
          "$0" "$action" 0.0.0 || exit 10
          [ "$action" = purge ] || [ -f /var/lib/netclock/log ] || { echo "gone after $action"; exit 11; }
        done
        [ ! -e /var/lib/netclock ] || { echo "kept after purge"; exit 12; }
        [ -d /var/lib/other ] || { echo "other state removed"; exit 13; }
        "$0" purge 0.0.0 || { echo "a second purge failed"; exit 14; }
    """
    result = run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, postrm, "purge"])
    check(result.returncode == 0, "postrm (%d): %s%s" % (result.returncode, result.stdout, result.stderr))


def package_listing(deb):
    """path in the package -> (mode string, owner/group)."""
    listing = {}
    for line in run_ok(["dpkg-deb", "-c", deb]).splitlines():
        fields = line.split(None, 5)
        path = fields[5].split(" -> ")[0]
        listing[os.path.normpath(path.lstrip("."))] = (fields[0], fields[1])
    return listing


def cpack(args, output, *definitions):
    """Runs cpack -G DEB into `output`; the result of the run."""
    command = ["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", output]
    for definition in definitions:
        command += ["-D", definition]
    return run(command)


def check_package_refused(args, work):
    """cpack makes no package whose programs would not read the conffile it
    ships: the build reads another settings file, or the package's prefix
    would put the file elsewhere."""
    cases = [
        ("programs that read /usr/local/etc/netclock/netclock.conf",
         "CPACK_NETCLOCK_SETTINGS_FILE=/usr/local/etc/netclock/netclock.conf",
         ["/usr/local/etc/netclock/netclock.conf", PACKAGED_SETTINGS_FILE]),
        ("files under /opt/netclock", "CPACK_PACKAGING_INSTALL_PREFIX=/opt/netclock",
         [PACKAGED_SETTINGS_FILE, "/opt/netclock"]),
        ("a build without manual pages", "CPACK_NETCLOCK_MAN_PAGES=OFF", ["manual pages", "NETCLOCK_MAN_PAGES=ON"]),
    ]
    for name, definition, messages in cases:
        output = tempfile.mkdtemp(dir=work)
        result = cpack(args, output, definition)
        said = result.stdout + result.stderr
        debs = [f for f in files_under(output) if f.endswith(".deb")]
        check(result.returncode != 0 and not debs, "cpack, %s: exit code %d, made %r" % (
            name, result.returncode, debs))
        check(all(m in said for m in messages), "cpack, %s: expected %r in:\n%s" % (name, messages, said))


def make_package(args, output):
    """Runs cpack -G DEB into `output`; the package's path."""
    result = cpack(args, output)
    check(result.returncode == 0, "cpack failed (%d):\n%s%s" % (
        result.returncode, result.stdout, result.stderr))
    debs = [name for name in os.listdir(output) if re.match(r"^netclock_.*\.deb$", name)]
    check(len(debs) == 1, "expected one netclock_*.deb, found %r" % debs)
    return os.path.join(output, debs[0])


def case_deb(args, work):
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps") if not shutil.which(tool)]
    if missing:
        print("skipped: no " + " or ".join(missing))
        sys.exit(SKIP)
    layout = Layout(args)
    deb = make_package(args, work)

    # dpkg-shlibdeps names the packages that hold the libraries the programs
    # load, with the versions they need; the rest are named by hand. What
    # those packages are called differs between releases (libqt6core6 on
    # Debian 12, libqt6core6t64 on Debian 13): they are the ones that hold
    # the libraries here.
    depends = package_depends(deb)
    found = {package_name(alt): alt for group in depends for alt in group}
    # The build tree holds the programs where they are installed.
    holders = library_packages(
        [os.path.join(args.build, layout.program()), os.path.join(args.build, layout.sync())],
        ("libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6", "libcurl.so.4", "libc.so.6"))
    holders.update(library_packages([os.path.join(args.build, layout.module())], ("libQt6WebEngineWidgets.so.6",)))
    for needed in sorted(set(holders.values())) + ["qt6-qpa-plugins", "libcap2-bin"]:
        check(needed in found, "Depends lacks %s: %r" % (needed, depends))
    for library in ("libc.so.6", "libcurl.so.4", "libQt6Core.so.6"):
        check("(>=" in found[holders[library]],
              "Depends names %r without a version: not from dpkg-shlibdeps" % found[holders[library]])
    check(any("fonts-wqy-microhei" in map(package_name, group) for group in depends),
          "Depends names no CJK font: %r" % depends)

    root = os.path.join(work, "root")
    run_ok(["dpkg-deb", "-x", deb, root])
    etc = PACKAGED_SETTINGS_FILE.split("/")[1]
    check_file_set(files_under(root), layout.files("usr", etc, "var"))
    check_units(root, layout, "usr", os.path.join("/usr", layout.bindir))

    # The settings file: a conffile, owned by root and writable by no one
    # else (netclock-sync ignores it otherwise), that changes nothing, and
    # the one the packaged programs read.
    control = os.path.join(work, "control")
    run_ok(["dpkg-deb", "-e", deb, control])
    with open(os.path.join(control, "conffiles")) as f:
        conffiles = f.read().split()
    check(conffiles == [PACKAGED_SETTINGS_FILE], "conffiles lists %r" % conffiles)
    mode, owner = package_listing(deb)[PACKAGED_SETTINGS_FILE]
    check((mode, owner) == ("-rw-r--r--", "root/root"), "%s is packaged as %s %s" % (
        PACKAGED_SETTINGS_FILE, mode, owner))
    sync = os.path.join(root, "usr", layout.sync())
    check_settings_file(os.path.join(root, PACKAGED_SETTINGS_FILE.lstrip("/")), sync, layout, work)
    check_help(sync, PACKAGED_SETTINGS_FILE)

    postinst = os.path.join(control, "postinst")
    check(os.path.exists(postinst) and os.stat(postinst).st_mode & stat.S_IXUSR, "no executable postinst")
    check_postinst(postinst, "/usr/" + layout.sync(), "/usr/" + layout.program(), work)
    # The units come disabled: the package holds no link that enables them
    # (the file set above), and its post-install step makes none.
    with open(postinst, encoding="utf-8") as f:
        script = f.read()
    for enabling in ("systemctl", "deb-systemd-helper", "deb-systemd-invoke"):
        check(enabling not in script, "the post-install step runs %s" % enabling)

    check_postrm(os.path.join(control, "postrm"))

    check_package_refused(args, work)


def case_lintian(args, work):
    lintian = shutil.which("lintian")
    if not lintian:
        print("skipped: no lintian")
        sys.exit(SKIP)
    Layout(args)
    deb = make_package(args, work)
    # Every tag, down to the pedantic and experimental ones, in the log;
    # errors and warnings fail. An override hides a tag from both, and must
    # say why in the package's overrides file.
    result = run([lintian, "--pedantic", "--display-info", "--display-experimental", "--tag-display-limit=0", deb])
    out = result.stdout
    err = "\n".join(line for line in result.stderr.splitlines()
                    if "running with root privileges" not in line)
    for line in out.splitlines():
        print("lintian: " + line)
    failing = [line for line in out.splitlines() if re.match(r"^[EW]: ", line)]
    check(not failing, "lintian finds %d error(s) and warning(s) in %s:\n%s" % (
        len(failing), os.path.basename(deb), "\n".join(failing)))
    check(result.returncode == 0 and not err.strip(), "lintian failed (%d):\n%s%s" % (result.returncode, out, err))


def case_appstream(args, work):
    tool = shutil.which("appstreamcli")
    if not tool:
        print("skipped: no appstreamcli")
        sys.exit(SKIP)
    layout = Layout(args)
    root = os.path.join(work, "root")
    install(args.build, os.path.join(root, "usr"))
    # The file alone, then the tree: its file name against its id, and the
    # desktop entry it launches. --no-net: nothing here may go out to check
    # the screenshot's or the home page's address.
    for command in (["validate", os.path.join(root, "usr", layout.metainfo())], ["validate-tree", root]):
        result = run([tool] + command[:1] + ["--pedantic", "--no-net"] + command[1:])
        said = result.stdout + result.stderr
        failing = [line for line in said.splitlines() if re.match(r"^\s*[EW]: ", line)]
        check(result.returncode == 0 and not failing, "appstreamcli %s --pedantic (%d):\n%s" % (
            command[0], result.returncode, said))
    check_metainfo(root, "usr", layout)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--bindir", "--libdir", "--datadir", "--docdir"):
        parser.add_argument(option, required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="netclock-install-")
    try:
        return run_case(globals(), args.case, args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
