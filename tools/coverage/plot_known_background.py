#!/usr/bin/python3
"""The known-background suite from the CSV of gaplimit-coverage.

    plot_known_background.py coverage_known_background.csv docs/coverage_known_background.png

One panel per (CL, muB); in each, coverage against the true signal mu for
both shapes and both paths (UpperLim's root path, the covering limit of the
public API). Error bars are one binomial standard error; the dashed line is
CL, the dotted one CL - 3 standard errors at the nominal rate.
"""
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(source, target):
    series = {}
    with open(source, newline="") as f:
        for row in csv.DictReader(f):
            if row["background"] != "known":
                continue
            panel = (float(row["cl"]), float(row["mu_background"]))
            key = (row["shape"], row.get("path", "upperlim"))
            series.setdefault(panel, {}).setdefault(key, []).append(
                (float(row["mu"]), float(row["coverage"]), float(row["error"]),
                 int(row["experiments"])))
    panels = sorted(series)
    cls = sorted({p[0] for p in panels})
    mubs = sorted({p[1] for p in panels})
    fig, axes = plt.subplots(len(cls), len(mubs), figsize=(6 * len(mubs), 4.2 * len(cls)),
                             squeeze=False)
    style = {"upperlim": dict(linestyle="-", marker="o"),
             "covering": dict(linestyle="--", marker="s")}
    colour = {"falling": "tab:blue", "peak": "tab:orange"}
    for (cl, mub), lines in series.items():
        ax = axes[cls.index(cl)][mubs.index(mub)]
        experiments = 0
        for (shape, path), points in sorted(lines.items()):
            points.sort()
            experiments = max(experiments, max(p[3] for p in points))
            ax.errorbar([p[0] for p in points], [p[1] for p in points],
                        yerr=[p[2] for p in points], capsize=2, markersize=4,
                        color=colour.get(shape), label=f"{shape}, {path}", **style[path])
        ax.axhline(cl, color="grey", linestyle="--", linewidth=0.8)
        if experiments:
            ax.axhline(cl - 3 * math.sqrt(cl * (1 - cl) / experiments), color="grey",
                       linestyle=":", linewidth=0.8)
        ax.set_title(f"known background muB = {mub:g}, CL {cl:g}")
        ax.set_xscale("log")
        ax.set_xlabel("true signal expectation mu")
        ax.set_ylabel("fraction of limits >= mu")
        ax.legend(fontsize=8)
        ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(target, dpi=110)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
