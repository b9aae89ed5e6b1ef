#!/usr/bin/env python3
"""compare.py - does a second run reproduce the first one's ratios?

    bench/compare.py FIRST.json SECOND.json [--within 0.15] [--from-size 0]

Pairs every suite/peer row of the two runs (qn_bench's JSON), takes each row's ratio as
charts.py does (the median of the repetitions' ratios), and lists the rows whose ratio in
the second run differs from the first by more than the given fraction, then a count.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import charts  # noqa: E402


def ratios(path):
    results, _ = charts.load(path)
    out = {}
    for cls, op, peer, n, s, p in charts.time_pairs(charts.structure(results)):
        if s["error"] or p["error"]:
            continue
        r = charts.ratio_spread(s, p)[0]
        if r is not None:
            out[(cls, op, n, peer)] = r
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("first")
    ap.add_argument("second")
    ap.add_argument("--within", type=float, default=0.15)
    ap.add_argument("--from-size", type=int, default=0)
    args = ap.parse_args()
    a, b = ratios(args.first), ratios(args.second)
    rows = [k for k in a if k in b and k[2] >= args.from_size]
    off = []
    for k in rows:
        change = b[k] / a[k] - 1
        if abs(change) > args.within:
            off.append((k, a[k], b[k], change))
    for (cls, op, n, peer), x, y, change in off:
        print("%-22s %-26s %8s  %-26s %6.2f -> %6.2f  (%+.0f%%)" % (
            cls, op, charts.fmt_size(n), peer, x, y, change * 100))
    print("%d of %d rows reproduced within %.0f%%" % (len(rows) - len(off), len(rows), args.within * 100))


if __name__ == "__main__":
    main()
