#!/usr/bin/python3
"""netclock.exe's start under Wine beside a minimal Win32 window's: from
CreateProcess to a visible window, both in the same Wine prefix on their own
Xvfb, interleaved, `--rounds` each. Prints the figures and the ratio of the
medians; asserts nothing.

    bench/windows_start_figures.py --build build-win32 [--rounds 15] [--earlier FILE]

--earlier names another build of netclock.exe (an earlier version, say),
started in the same rounds beside the two, so that a change is measured
under the same load as what it is compared with.

Every program runs stripped, as the installer ships it. netclock.exe runs
from a scratch copy beside netclock-sync.exe, with a settings file that
names a closed loopback port (the page view's first page fails at once).
Every Wine process runs without the right to set the clock
(scripts/wine-run).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from testing import free_port, write_settings  # noqa: E402


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-win32")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--earlier")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="netclock-win-start-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        # As the installer ships them: stripped. Wine reads a program's
        # debugging sections at its start too (6 MB of them as built).
        for source in (os.path.join(build, "bin", "netclock.exe"), os.path.join(build, "bin", "netclock-sync.exe"),
                       os.path.join(build, "bench", "windows", "minimal_win32_window.exe")):
            strip(source, os.path.join(bin_dir, os.path.basename(source)))
        if args.earlier:
            strip(args.earlier, os.path.join(bin_dir, "earlier-netclock.exe"))
        settings = os.path.join(work, "netclock.conf")
        write_settings(settings, "127.0.0.1:%d" % free_port())
        env = {"PATH": "/usr/bin:/bin", "HOME": work, "NETCLOCK_CONFIG": windows_path(settings),
               "NETCLOCK_WINEPREFIX": os.environ.get("NETCLOCK_WINEPREFIX", os.path.join(build, "wineprefix")),
               "DISPLAY": os.environ.get("DISPLAY", ""), "XAUTHORITY": os.environ.get("XAUTHORITY", "")}
        driver = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"),
                                   os.path.join(build, "tests", "windows", "window_driver.exe"), "none"],
                                  env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def start(window_class, program):
            driver.stdin.write("start %s %s\n" % (window_class, windows_path(os.path.join(bin_dir, program))))
            driver.stdin.flush()
            lines = []
            while (line := driver.stdout.readline().strip()) != ".":
                lines.append(line)
            return float(lines[0])

        programs = [("netclock.exe", "NetclockMainWindow"), ("minimal_win32_window.exe", "MinimalWindow")]
        if args.earlier:
            programs.append(("earlier-netclock.exe", "NetclockMainWindow"))
        for program, window_class in programs:  # one start each to settle the prefix
            start(window_class, program)
        times = {program: [] for program, _ in programs}
        for _ in range(args.rounds):
            for program, window_class in programs:
                times[program].append(start(window_class, program))
        driver.stdin.close()
        driver.wait()

        print("start to a visible window under Wine, ms (%d rounds, interleaved)" % args.rounds)
        for program, values in times.items():
            print("  %-26s median %7.1f  min %7.1f  max %7.1f" % (program, statistics.median(values), min(values),
                                                                  max(values)))
        for program in times:
            if program != "minimal_win32_window.exe":
                ratio = statistics.median(times[program]) / statistics.median(times["minimal_win32_window.exe"])
                print("  ratio of the medians, %s to the minimal window: %.2f" % (program, ratio))
        exe = os.path.join(build, "bin", "netclock.exe")
        print("netclock.exe: %d bytes as built, %d stripped; imports: %s" % (
            os.path.getsize(exe), os.path.getsize(os.path.join(bin_dir, "netclock.exe")), ", ".join(imports_of(exe))))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def strip(source, target):
    subprocess.run(["x86_64-w64-mingw32-strip", "--strip-all", "-o", target, source], check=True)


def imports_of(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], stdout=subprocess.PIPE, text=True).stdout
    return [line.split(":", 1)[1].strip() for line in dump.splitlines() if "DLL Name:" in line]


if __name__ == "__main__":
    sys.exit(main())
