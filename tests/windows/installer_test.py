#!/usr/bin/python3
"""The Windows installer run silently under Wine in a scratch prefix of its
own: what it installs, and that its uninstaller removes exactly that and
keeps a settings file that was there before.

    installer_test.py --installer FILE --wine-run FILE

Every Wine process runs without the right to set the clock (scripts/wine-run).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import check, run  # noqa: E402

PROGRAM_DIR = ("drive_c", "Program Files", "netclock")
PROGRAMS = ("netclock.exe", "netclock-sync.exe", "uninstall.exe")
SETTINGS = ("drive_c", "ProgramData", "netclock", "netclock.conf")
SHORTCUT = ("drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "netclock.lnk")
UNINSTALL_KEY = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\netclock"


class Prefix:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="netclock-installer-test-")
        self.prefix = os.path.join(self.dir, "prefix")
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.dir, "NETCLOCK_WINEPREFIX": self.prefix}
        self.wine(["wineboot.exe", "--init"])

    def wine(self, command):
        result = run([self.args.wine_run, *command], env=self.env, timeout=240)
        # The uninstaller goes on in a copy of itself: wait for every process.
        subprocess.run(["wineserver", "-w"], env={**self.env, "WINEPREFIX": self.prefix}, timeout=240)
        return result

    def path(self, parts):
        return os.path.join(self.prefix, *parts)

    def close(self):
        subprocess.run(["wineserver", "-k"], env={**self.env, "WINEPREFIX": self.prefix}, timeout=60)
        shutil.rmtree(self.dir, ignore_errors=True)


def registry_text(prefix):
    # system.reg is plain text in Wine's own format.
    with open(os.path.join(prefix.prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
        return f.read()


def symbols_of(path):
    """The debugging sections a PE file carries (.debug_*), and whether it
    keeps a COFF symbol table: what stripping removes."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    check(image[pe:pe + 4] == b"PE\0\0", "%s is no PE file" % path)
    sections, symbol_table, optional_size = struct.unpack_from("<2xHxxxxIxxxxH", image, pe + 4)
    table = pe + 24 + optional_size
    names = []
    for i in range(sections):
        raw = image[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("latin-1")
        if raw.startswith("/") and symbol_table:
            # A long name, kept in the string table after the symbols.
            symbols = struct.unpack_from("<I", image, pe + 16)[0]
            start = symbol_table + 18 * symbols + int(raw[1:])
            raw = image[start:image.index(b"\0", start)].decode("latin-1")
        names.append(raw)
    return [name for name in names if name.startswith(".debug") or name.startswith("/")], symbol_table != 0


def install_and_uninstall(prefix, settings_there_before):
    result = prefix.wine([prefix.args.installer, "/S"])
    check(result.returncode == 0, "installer: exit code %d %r" % (result.returncode, result.stderr[-500:]))
    for name in PROGRAMS:
        check(os.path.isfile(prefix.path(PROGRAM_DIR + (name,))), "not installed: " + name)
    for name in ("netclock.exe", "netclock-sync.exe"):
        debug, symbols = symbols_of(prefix.path(PROGRAM_DIR + (name,)))
        check(debug == [] and not symbols, "%s not stripped: %r, symbol table %s" % (name, debug, symbols))
    check(os.path.isfile(prefix.path(SETTINGS)), "no settings file")
    check(os.path.isfile(prefix.path(SHORTCUT)), "no Start-menu entry")
    check(UNINSTALL_KEY in registry_text(prefix), "no Uninstall key")
    with open(prefix.path(SETTINGS)) as f:
        settings = f.read()
    check(("mine" in settings) == settings_there_before, "settings file: %r" % settings)

    uninstaller = "C:\\Program Files\\netclock\\uninstall.exe"
    result = prefix.wine([uninstaller, "/S"])
    check(result.returncode == 0, "uninstaller: exit code %d" % result.returncode)
    check(not os.path.exists(prefix.path(PROGRAM_DIR)), "left: %r" % os.listdir(prefix.path(PROGRAM_DIR))
          if os.path.exists(prefix.path(PROGRAM_DIR)) else "")
    check(not os.path.exists(prefix.path(SHORTCUT)), "Start-menu entry left")
    check(UNINSTALL_KEY not in registry_text(prefix), "Uninstall key left")
    check(os.path.isfile(prefix.path(SETTINGS)) == settings_there_before,
          "settings file after uninstalling: %s" % os.path.exists(prefix.path(SETTINGS)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--wine-run", required=True)
    args = parser.parse_args()
    prefix = Prefix(args)
    try:
        # A fresh machine: everything added goes again.
        install_and_uninstall(prefix, settings_there_before=False)
        # Settings of the machine's own: they stay.
        os.makedirs(os.path.dirname(prefix.path(SETTINGS)), exist_ok=True)
        with open(prefix.path(SETTINGS), "w") as f:
            f.write("# mine\ntime_host = time.example.net\n")
        install_and_uninstall(prefix, settings_there_before=True)
    except Exception as failure:  # noqa: BLE001 - reported as the test's failure
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        prefix.close()
    print("passed: installer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
