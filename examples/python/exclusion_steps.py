#!/usr/bin/env python3
"""Why an exclusion curve steps: fup against the total on both sides of a step.

Two germanium events at 5.1 and 9.8 keV (2 to 40 keV, 100 kg day). Left: the
limit on sigma_n over WIMP masses from 8 to 14 GeV, which steps up by 8%
between 10.26 and 11.22 GeV. Right: fup, the most significant interval's
confidence less the critical value, against the total expected events mu at
those two masses (docs/exclusion_steps.csv, written by bench/fup_steps): the
limit is the largest mu with fup <= 0. At 11.22 GeV fup dips back below 0
after nearly reaching it at mu 3.9, where the critical value starts to rise,
so the totals up to 4.49 are allowed; at 10.26 GeV it crosses at 3.45 and
stays above.

Writes docs/exclusion_steps.png. Run from anywhere with the module on the
path, e.g. PYTHONPATH=build/python python3 examples/python/exclusion_steps.py
"""

import argparse
import csv
from pathlib import Path

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import FixedLocator, FormatStrFormatter, NullFormatter

from gaplimit import dm

DOCS = Path(__file__).resolve().parents[2] / "docs"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--csv", type=Path, default=DOCS / "exclusion_steps.csv")
    parser.add_argument("--out", type=Path, default=DOCS)
    args = parser.parse_args()

    with open(args.csv, encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header, data = rows[0], np.array(rows[1:], float)
    mu, critical = data[:, 0], data[:, 1]

    masses = dm.log_masses(8, 14, 61)
    curve = dm.exclusion([5.1, 9.8], target="Ge", exposure=100, range=(2, 40), masses=masses)

    fig = Figure(figsize=(11, 4.4))
    FigureCanvasAgg(fig)
    left, right = fig.subplots(1, 2)
    left.plot(curve.mass, curve.sigma, "k-", lw=1.6, label="90% CL upper limit")
    left.plot(curve.mass, curve.sigma, "k.", ms=3)
    for lo, hi in curve.steps():
        left.axvline(np.sqrt(lo * hi), color="0.35", lw=0.8, ls=":",
                     label="step: an allowed island appears")
    for m, color in ((10.2559, "C0"), (11.2195, "C3")):
        left.axvline(m, color=color, lw=1, alpha=0.6)
    left.set_xscale("log")
    left.set_yscale("log")
    left.xaxis.set_major_locator(FixedLocator([8, 9, 10, 11, 12, 13, 14]))
    left.xaxis.set_major_formatter(FormatStrFormatter("%g"))
    left.xaxis.set_minor_formatter(NullFormatter())
    left.set_xlabel("WIMP mass [GeV/$c^2$]")
    left.set_ylabel("$\\sigma_n$ limit [cm$^2$]")
    left.set_title("two Ge events, 100 kg day, 2-40 keV")
    left.legend(frameon=False, loc="upper right")
    left.grid(True, which="both", alpha=0.2)

    for column, color in ((2, "C0"), (3, "C3")):
        label = header[column].replace("fup_", "").replace("_GeV", " GeV")
        fup = data[:, column]
        right.plot(mu, fup, color=color, lw=1.6, label=f"fup at {label}")
        allowed = np.flatnonzero(fup <= 0)
        right.plot(mu[allowed[-1]], 0, "o", color=color, ms=6)
    right.axhline(0, color="k", lw=0.8)
    right.axvspan(3.85, 4.4, color="0.85", lw=0, label="critical value rising")
    right.axvspan(5.7, 6.1, color="0.85", lw=0)
    twin = right.twinx()
    twin.plot(mu, critical, "k:", lw=1, label="critical value (right axis)")
    twin.set_ylabel("critical value at 90% CL")
    right.set_xlabel("total expected events $\\mu$")
    right.set_ylabel("fup = $C_{best}$ - critical value")
    right.set_title("limit = largest $\\mu$ with fup $\\leq$ 0 (dots)")
    right.set_xlim(mu[0], 7)
    right.set_ylim(-0.1, 0.07)
    handles, labels = right.get_legend_handles_labels()
    h2, l2 = twin.get_legend_handles_labels()
    right.legend(handles + h2, labels + l2, frameon=False, loc="lower right", fontsize=8.5)
    right.grid(True, alpha=0.2)
    fig.tight_layout()
    out = args.out / "exclusion_steps.png"
    fig.savefig(out, dpi=110)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
