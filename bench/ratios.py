#!/usr/bin/python3
"""Prints the in-process figures of bench/netclock_benchmarks (its JSON
output, run with repetitions) as medians, and each comparison as the ratio
of the medians taken in the same run (the same file).

    ratios.py RESULTS.json...
"""
import json
import sys

# (what is measured, the floor, the target ratio or None for a context figure)
COMPARISONS = [
    ("BM_FullPassInProcess", "BM_BareCurlGet", 1.10,
     "full pass in one process (as netclock-sync makes it) against one bare libcurl GET"),
    ("BM_FullPassThroughSyncProgram", "BM_BareCurlGet", None,
     "full pass through netclock-sync (as the window makes it) against one bare libcurl GET"),
    ("BM_FullPassThroughSyncProgram", "BM_MinimalCurlGetProcess", None,
     "full pass through netclock-sync against one run of a process that makes the GET alone"),
    ("BM_ExtractRealisticPage", "BM_WriteAndReadBackFile", 1.5,
     "extraction and conversion of a 60 KB page against writing it to a file and reading it back"),
    ("BM_WriteOverCutAndReadBackFile", "BM_WriteAndReadBackFile", None,
     "the same floor with the file written over and cut, not emptied first (no flush on close), against the floor"),
]
# The stages of the extraction: `log` is read back through the descriptor it
# was written with, so the reading is the difference of the first two.
STORE, STORE_AND_READ, CUT = "BM_StageStoreLog", "BM_StageStoreAndReadTimeLineBack", "BM_StageCutAndConvert"


def medians(results):
    found = {}
    for benchmark in results["benchmarks"]:
        if benchmark.get("aggregate_name") != "median":
            continue
        name = benchmark["run_name"].split("/")[0]
        unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[benchmark["time_unit"]]
        found[name] = benchmark["real_time"] * unit
    return found


def main():
    runs = []
    for path in sys.argv[1:]:
        with open(path) as f:
            runs.append(json.load(f))
    # A benchmark that stopped on an error has no figure worth printing.
    failed = sorted({b["run_name"] for r in runs for b in r["benchmarks"] if b.get("error_occurred")})
    if failed:
        for name in failed:
            message = next(b.get("error_message", "") for r in runs for b in r["benchmarks"]
                           if b["run_name"] == name and b.get("error_occurred"))
            print("FAILED: %s: %s" % (name, message), file=sys.stderr)
        sys.exit(1)
    repetitions = runs[0]["benchmarks"][0].get("repetitions", "?")
    print("In-process figures: medians of %s repetitions, interleaved at random, wall-clock time" % repetitions)
    found = {}
    for number, results in enumerate(runs, 1):
        print("  run %d:" % number)
        for name, value in medians(results).items():
            print("    %-34s %12.2f us" % (name, value))
    for measured, floor, target, what in COMPARISONS:
        both = [medians(r) for r in runs if measured in medians(r) and floor in medians(r)]
        if not both:
            continue
        found = both[0]
        ratio = found[measured] / found[floor]
        verdict = "" if target is None else "  (target at most %.2f: %s)" % (target, "met" if ratio <= target else "NOT met")
        print("  ratio %.3f  %s%s" % (ratio, what, verdict))
    found = {}
    for results in runs:
        found.update(medians(results))
    if all(name in found for name in (STORE, STORE_AND_READ, CUT, "BM_WriteAndReadBackFile")):
        floor = found["BM_WriteAndReadBackFile"]
        print("  stages of the extraction, as shares of the floor (%.1f us):" % floor)
        for name, value in (("store in log", found[STORE]),
                            ("read back to the time line", found[STORE_AND_READ] - found[STORE]),
                            ("cut and convert", found[CUT])):
            print("    %-30s %10.2f us  %.2f x" % (name, value, value / floor))


if __name__ == "__main__":
    main()
