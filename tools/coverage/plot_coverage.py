#!/usr/bin/python3
"""Coverage against the true mu from the CSV of gaplimit-coverage.

    plot_coverage.py coverage.csv docs/coverage.png

Left: signal only, one series per (CL, Ifmin). Right, when the file has
them: the cases with a background.
Error bars are one binomial standard error; dashed lines are the levels.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(source, target):
    series = {}
    with open(source, newline="") as f:
        for row in csv.DictReader(f):
            key = (row["background"], row["shape"], float(row["mu_background"]),
                   float(row["cl"]), int(row["ifmin"]))
            series.setdefault(key, []).append(
                (float(row["mu"]), float(row["coverage"]), float(row["error"])))
    groups = sorted({key[0] != "none" for key in series})
    fig, axes = plt.subplots(1, len(groups), figsize=(6.5 * len(groups), 5), squeeze=False)
    panel = {g: axes[0][i] for i, g in enumerate(groups)}
    levels = set()
    for (background, shape, mub, cl, ifmin), points in sorted(series.items()):
        points.sort()
        mu = [p[0] for p in points]
        cov = [p[1] for p in points]
        err = [p[2] for p in points]
        ax = panel[background != "none"]
        if background == "none":
            label = f"CL {cl:g}, Ifmin {ifmin}"
        else:
            label = f"{background} {shape} background {mub:g}, CL {cl:g}, Ifmin {ifmin}"
        levels.add((ax, cl))
        ax.errorbar(mu, cov, yerr=err, marker="o", markersize=3, capsize=2, label=label)
    for ax, cl in levels:
        ax.axhline(cl, color="grey", linestyle="--", linewidth=0.8)
    for background, ax in panel.items():
        ax.set_title("with background (limit on the signal)" if background else "signal only")
        ax.set_xscale("log")
        ax.set_xlabel("true signal expectation mu")
        ax.set_ylabel("fraction of limits >= mu")
        ax.legend(fontsize=8)
        ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(target, dpi=120)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
