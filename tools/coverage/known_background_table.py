#!/usr/bin/python3
"""The known-background suite as a Markdown table, for docs/coverage.md.

    known_background_table.py coverage_known_background.csv

One row per point (CL, muB, shape, mu), the two paths side by side:
coverage (dev in standard errors at the nominal rate) and mean limit, then
the cases whose background alone is excluded and the negative limits of each.
"""
import csv
import sys


def main(source):
    points = {}
    with open(source, newline="") as f:
        for r in csv.DictReader(f):
            key = (float(r["cl"]), float(r["mu_background"]), r["shape"], float(r["mu"]))
            points.setdefault(key, {})[r.get("path", "upperlim")] = r
    print("| CL | muB | shape | mu | experiments | UpperLim coverage (dev) | mean limit | "
          "covering coverage (dev) | mean limit | background excluded: UpperLim 192 / covering "
          "| negative limits |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for key in sorted(points):
        cl, mub, shape, mu = key
        u = points[key].get("upperlim")
        c = points[key].get("covering")

        def cov(r):
            if r is None:
                return "-", "-"
            return (f'{float(r["coverage"]):.4f} ({float(r["deviation"]):+.1f})',
                    f'{float(r["mean_limit"]):.3f}')

        n = (u or c)["experiments"]
        neg = "/".join(r["negative_limits"] if r else "-" for r in (u, c))
        excl = "/".join(r["excluded_all"] if r else "-" for r in (u, c))
        print(f"| {cl:g} | {mub:g} | {shape} | {mu:g} | {n} | {' | '.join(cov(u))} | "
              f"{' | '.join(cov(c))} | {excl} | {neg} |")


if __name__ == "__main__":
    main(sys.argv[1])
