#!/usr/bin/env python3
"""sweep.py - runs qn_bench with each class and size in a fresh process, joins the results
into one JSON file and prints the ratio table.

    bench/sweep.py QN_BENCH --out RESULTS.json [--one-process] [qn_bench arguments...]
    bench/sweep.py --summary RESULTS.json

`make bench` runs it. The qn_bench arguments (a --benchmark_filter, --benchmark_repetitions,
...) pass through; the filter picks the rows, and the rows of one class and size run in a
process of their own, one group after the other, each from the same start: the host
started, the modules loaded, nothing else made yet. A row's time depends on the heap that
the rows before it left behind, on both sides but not alike: in one process, after
ObjectCollection's rows, ObjectDictionary Churn(objectKey) at 1,000 read 0.38x where it
reads 1.8x alone, and ObjectDictionary Remove(objectKey) at 10,000 1.05x against 2.3x. A
table that depends on what ran before does not reproduce, and a row filtered out of the
sweep would not read as it does in it. The price is the start-up of each process (a few
seconds). --one-process runs everything in one process (a quick smoke run).

With --summary, prints the table of a results file written earlier.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import charts  # noqa: E402

# Flags the sweep sets itself for each process.
OWN_FLAGS = ("--benchmark_filter", "--benchmark_out", "--benchmark_out_format", "--benchmark_list_tests")


def list_rows(qn_bench, args):
    out = subprocess.run([qn_bench] + args + ["--benchmark_list_tests=true"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def groups_of(names):
    """The names grouped by class and size, in the order of their first appearance."""
    groups = {}
    for name in names:
        key = charts.parse_name(name)
        groups.setdefault((key[0], key[2]) if key else name, []).append(name)
    return list(groups.items())


def exact_filter(names):
    # qn_bench's filter is an ECMAScript regular expression searched in each name.
    escape = lambda s: re.sub(r"([\\^$.|?*+()\[\]{}])", r"\\\1", s)  # noqa: E731
    return "^(" + "|".join(escape(n) for n in names) + ")$"


def run_group(qn_bench, args, names, part, first):
    """Runs one group, showing its console lines (the banner only for the first)."""
    cmd = [qn_bench] + args + ["--benchmark_filter=" + exact_filter(names), "--benchmark_out=" + part,
                               "--benchmark_out_format=json"]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    banner, rules = [], 0
    for line in proc.stdout:
        if not first and rules < 2:
            banner.append(line)
            rules += line.startswith("-----")
            continue
        sys.stdout.write(line)
        sys.stdout.flush()
    rc = proc.wait()
    if rules < 2:  # it stopped before its table: what it said is the reason
        sys.stdout.writelines(banner)
    return rc


def sweep(qn_bench, out, args, one_process):
    user_filter = [a for a in args if a.startswith("--benchmark_filter=")]
    passed = [a for a in args if not a.startswith(OWN_FLAGS)]
    names = list_rows(qn_bench, passed + user_filter[-1:])
    groups = [("all", names)] if one_process else groups_of(names)
    parts, failed, walls = [], [], []
    with tempfile.TemporaryDirectory(prefix="qn_sweep") as tmp:
        for i, (key, members) in enumerate(groups):
            part = os.path.join(tmp, "part%d.json" % i)
            t0 = time.monotonic()
            rc = run_group(qn_bench, passed, members, part, i == 0)
            walls.append((time.monotonic() - t0, key))
            if rc != 0:
                failed.append((key, rc))
            if os.path.exists(part):
                with open(part) as f:
                    try:
                        parts.append(json.load(f))
                    except ValueError:
                        failed.append((key, "unreadable results"))
    joined = {"context": dict(parts[0]["context"]) if parts else {}, "benchmarks": []}
    joined["context"]["qn_sweep"] = "one process" if one_process else "a process per class and size"
    for p in parts:
        joined["benchmarks"].extend(p.get("benchmarks", []))
    with open(out, "w") as f:
        json.dump(joined, f, indent=1)
    summary(out)
    total = sum(w for w, _ in walls)
    print("\nWall time %.0f s in %d process%s; the longest:" % (total, len(walls), "" if len(walls) == 1 else "es"))
    for w, key in sorted(walls, key=lambda x: -x[0])[:8]:
        print("  %6.1f s  %s" % (w, key if isinstance(key, str) else "%s %s" % key))
    for key, why in failed:
        print("failed: %s: %s" % (key, why), file=sys.stderr)
    return 1 if failed else 0


def summary(path):
    results, context = charts.load(path)
    tree = charts.structure(results)
    clock = context.get("qn_clock", "thread CPU time")
    print("\nTime per method call, median of the repetitions (%s); ratio = suite / peer, the median of\n"
          "the repetitions' ratios (repetition i of one side against repetition i of the other), with their\n"
          "least and greatest; ~ marks a noisy row (one side's repetitions spread more than %.0f%%)\n"
          % (clock, charts.NOISY_CV * 100))
    fmt = "%-24s %-26s %9s %12s  %-26s %12s %8s %13s"
    header = fmt % ("class", "operation", "size", "suite", "peer", "peer time", "ratio", "spread")
    ours, bound, behind, errors = [], [], [], []
    for cls, op, peer, n, s, p in charts.time_pairs(tree):
        text, spread = "-", ""
        if s["error"] or p["error"]:
            errors += ["not measured: %s %s %d (%s): %s" % (cls, op, n, side, e["error"])
                       for side, e in ((charts.SUITE, s), (peer, p)) if e["error"]]
        else:
            r, lo, hi = charts.ratio_spread(s, p)
            if r is not None:
                text = "%.2f%s" % (r, "~" if charts.noisy(s, p) else " ")
                spread = "%.2f-%.2f" % (lo, hi) if len(s["reps"]) > 1 else ""
                if not charts.host_bound(cls, op):
                    behind.append((r, cls, op, n, peer, charts.noisy(s, p)))
        line = fmt % (cls, op, n, "failed" if s["error"] else charts.fmt_ns(s["ns"]), peer,
                      "failed" if p["error"] else charts.fmt_ns(p["ns"]), text, spread)
        (bound if charts.host_bound(cls, op) else ours).append((cls, line))
    for rows, title in ((ours, None), (bound, "Bound by host calls the design fixes (one StrComp per tree level, "
                                               "one InStr per token;\nthe module's own share of their time is in "
                                               "docs/performance.md):")):
        if not rows:
            continue
        if title:
            print("\n" + title + "\n")
        print(header)
        last = None
        for cls, line in rows:
            if last is not None and cls != last:
                print()
            last = cls
            print(line)
    for line in errors:
        print(line)
    mem = [(cls, op, n, peer, sides[charts.SUITE][n], e)
           for cls, ops in tree.items() for op, sides in ops.items() if op.startswith("Memory") and charts.SUITE in sides
           for peer, by_size in sides.items() if peer != charts.SUITE
           for n, e in by_size.items() if n in sides[charts.SUITE]]
    if mem:
        print("\nBytes per element of a full instance (module blocks against the peer's blocks)\n")
        bfmt = "%-24s %-26s %9s %12s  %-26s %12s %8s"
        print(bfmt % ("class", "operation", "size", "suite", "peer", "peer bytes", "ratio"))
        for cls, op, n, peer, s, p in mem:
            sb, pb = s["counters"].get("bytes_per_element"), p["counters"].get("bytes_per_element")
            r = charts.ratio(sb, pb)
            print(bfmt % (cls, op, n, "-" if sb is None else "%.1f" % sb, peer, "-" if pb is None else "%.1f" % pb,
                          "-" if r is None else "%.2f" % r))
    behind.sort(key=lambda x: -x[0])
    print("\nFurthest behind their peer:")
    for r, cls, op, n, peer, noisy in behind[:10]:
        print("  %5.1fx  %s %s, size %d, against %s%s" % (r, cls, op, n, peer, " (noisy)" if noisy else ""))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--summary":
        summary(sys.argv[2])
        return 0
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("qn_bench")
    ap.add_argument("--out", required=True)
    ap.add_argument("--one-process", action="store_true")
    known, rest = ap.parse_known_args()
    return sweep(known.qn_bench, known.out, rest, known.one_process)


if __name__ == "__main__":
    sys.exit(main())
