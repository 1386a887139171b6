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
    ("BM_FullPassCurlInProcess", "BM_BareCurlGet", 1.10,
     "full pass, libcurl in the process, against one bare libcurl GET"),
    ("BM_FullPassThroughHelper", "BM_BareCurlGet", None,
     "full pass through the request helper (as the program runs it) against one bare libcurl GET"),
    ("BM_FullPassThroughHelper", "BM_HelperGet", None,
     "full pass through the request helper against the helper's GET alone"),
    ("BM_ExtractRealisticPage", "BM_WriteAndReadBackFile", 1.5,
     "extraction and conversion of a 60 KB page against writing it to a file and reading it back"),
    ("BM_WriteTruncatingAndReadBackFile", "BM_WriteAndReadBackFile", None,
     "the same floor with the file emptied first (O_TRUNC; ext4 flushes it on close) against the floor"),
]
STAGES = ["BM_StageWriteLog", "BM_StageReadTimeLineBack", "BM_StageCutAndConvert"]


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
    if all(stage in found for stage in STAGES) and "BM_WriteAndReadBackFile" in found:
        floor = found["BM_WriteAndReadBackFile"]
        print("  stages of the extraction, as shares of the floor (%.1f us):" % floor)
        for stage in STAGES:
            print("    %-26s %10.2f us  %.2f x" % (stage, found[stage], found[stage] / floor))


if __name__ == "__main__":
    main()
