#!/usr/bin/env python3
"""Does the combined limit of three detectors cover, and what does it gain?

Three detectors of different targets and thresholds look for the same WIMP:
germanium (1 to 30 keV, 100 kg day) with an unknown background of 10
expected events, falling from its threshold (exp(-E / 1 keV), plus a
twentieth of it flat); CaWO4 (0.3 to 20 keV, 30 kg day) and xenon (5 to 40 keV,
300 kg day) without background. At three masses (5, 12 and 60 GeV) and
several true cross sections, each pseudo-experiment draws every detector's
signal and background events and gets:

- the combined limit on sigma_n (gaplimit.combined_limit, the detectors on
  the axis in the order Ge, CaWO4, Xe, chosen before any data: the one with
  the background at the end where its background is, the clean ones
  together), and the same in another order fixed in advance (Xe, Ge, CaWO4);
- each detector's own limit, and the lowest of the three (the shortcut that
  does not cover);
- the lowest of the combined limits in all six orders (the order picked
  after looking at the data: another shortcut that does not cover).

The true cross section is given by its total expected signal over the three
detectors (0 for background only, where the medians are taken). Coverage is
the fraction of limits at or above the true cross section, 20,000
pseudo-experiments a point (one binomial sigma 0.0021 at 0.9).

Writes docs/guide/combining_coverage.csv and docs/guide/combining_coverage.png.
Resumable: each block of experiments is kept in --work (default
build/combining_coverage) and not computed again. Run with the module on the
path, e.g.

    PYTHONPATH=build/python /usr/bin/python3 examples/combination/coverage.py --threads 4

(about five minutes on 4 threads); --plot-only redraws the figure from the CSV.
"""

import argparse
import csv
import hashlib
import itertools
import math
from pathlib import Path

import numpy as np

import gaplimit
from gaplimit import dm

CL = 0.9
SEED = 31
EXPERIMENTS = 20000
BLOCK = 2000
MASSES = [5.0, 12.0, 60.0]
SIGNALS = [0.0, 5.0, 10.0, 20.0, 40.0, 80.0]  # total expected signal events over the detectors

# Each detector: target, range (keV nuclear recoil), exposure (kg day) and
# its unknown background (expected events, decay length of the falling part
# in keV, share of a flat part), or None.
DETECTORS = {
    "Ge": ("Ge", (1.0, 30.0), 100.0, (10.0, 1.0, 0.05)),
    "CaWO4": ("CaWO4", (0.3, 20.0), 30.0, None),
    "Xe": ("Xe", (5.0, 40.0), 300.0, None),
}
ORDER = ["Ge", "CaWO4", "Xe"]        # the order used
OTHER_ORDER = ["Xe", "Ge", "CaWO4"]  # another one, fixed in advance too

ROOT = Path(__file__).resolve().parents[2]
OUT = ROOT / "docs" / "guide"
METHODS = ["combined", "combined_other_order", "lowest_over_orders", "lowest_separate"] + \
    [f"alone_{d}" for d in ORDER]


class Model:
    """A detector at one mass: its expected signal per cm^2 and the signal
    fraction below any energy; the background's energies drawn by inverse cdf."""

    def __init__(self, name, mass):
        target, rng_keV, exposure, background = DETECTORS[name]
        self.name = name
        self.range = rng_keV
        self.background = background
        e, v, total = dm.expected_spectrum(target, mass, range=rng_keV, exposure=exposure)
        if e is None:  # no signal in the range: weight 0, the detector drops out
            self.weight, self.signal = 0.0, None
        else:
            self.weight, self.signal = float(total), gaplimit.spectrum((e, v))
        if background is not None:
            _, decay, flat = background
            lo, hi = rng_keV
            grid = np.linspace(lo, hi, 20001)
            density = (1 - flat) * np.exp(-(grid - lo) / decay) / decay / \
                (1 - math.exp(-(hi - lo) / decay)) + flat / (hi - lo)
            cdf = np.concatenate([[0.0], np.cumsum(0.5 * (density[1:] + density[:-1])
                                                   * np.diff(grid))])
            self.bg_grid, self.bg_cdf = grid, cdf / cdf[-1]

    def draw(self, rng, sigma):
        """One experiment's events as fractions of this detector's signal."""
        n = rng.poisson(sigma * self.weight) if self.weight > 0 else 0
        x = rng.random(n)
        if self.background is not None:
            e = np.interp(rng.random(rng.poisson(self.background[0])), self.bg_cdf, self.bg_grid)
            if self.signal is not None:
                x = np.concatenate([x, self.signal.fractions(e)])
            # (no signal in the range: its events are at no position at all)
        return np.sort(x)


def run_block(models, sigma, rng, threads):
    """The limits on sigma_n of BLOCK experiments: one array per method."""
    events = [{m.name: m.draw(rng, sigma) for m in models.values()} for _ in range(BLOCK)]
    by_order = {}
    for order in itertools.permutations(ORDER):
        weights = [models[d].weight for d in order]
        cases, totals = [], []
        for ev in events:
            c = gaplimit.combine([ev[d] for d in order], weights)
            cases.append(c.positions)
            totals.append(c.total_weight)
        mu = np.array([r.mu for r in gaplimit.upper_limits(cases, cl=CL, threads=threads)])
        by_order[order] = mu / np.array(totals)
    out = {"combined": by_order[tuple(ORDER)],
           "combined_other_order": by_order[tuple(OTHER_ORDER)],
           "lowest_over_orders": np.min(list(by_order.values()), axis=0)}
    for d in ORDER:
        w = models[d].weight
        if w == 0:
            out[f"alone_{d}"] = np.full(BLOCK, np.inf)
            continue
        limits = gaplimit.upper_limits([ev[d] for ev in events], cl=CL, threads=threads)
        out[f"alone_{d}"] = np.array([r.mu for r in limits]) / w
    out["lowest_separate"] = np.min([out[f"alone_{d}"] for d in ORDER], axis=0)
    return out


def compute(work, threads):
    # The blocks of one configuration only: a change of any setting starts afresh.
    setup = repr((SEED, BLOCK, EXPERIMENTS, MASSES, SIGNALS, DETECTORS, ORDER, OTHER_ORDER, CL,
                  METHODS))
    work = work / hashlib.sha256(setup.encode()).hexdigest()[:12]
    work.mkdir(parents=True, exist_ok=True)
    rows = []
    for i, mass in enumerate(MASSES):
        models = {d: Model(d, mass) for d in ORDER}
        total = sum(m.weight for m in models.values())
        for j, signal in enumerate(SIGNALS):
            sigma = signal / total
            blocks = []
            for b in range(EXPERIMENTS // BLOCK):
                path = work / f"m{i}_s{j}_b{b}.npz"
                if not path.exists():
                    rng = np.random.default_rng(np.random.SeedSequence([SEED, i, j, b]))
                    np.savez(path, **run_block(models, sigma, rng, threads))
                blocks.append(np.load(path))
            limits = {k: np.concatenate([blk[k] for blk in blocks]) for k in METHODS}
            row = {"mass_GeV": mass, "signal": signal, "sigma_true_cm2": sigma,
                   "experiments": EXPERIMENTS}
            for d in ORDER:
                row[f"weight_{d}"] = models[d].weight
            for k in METHODS:
                row[f"coverage_{k}"] = float(np.mean(limits[k] >= sigma))
                row[f"median_{k}"] = float(np.median(limits[k]))
            rows.append(row)
            print(f"{mass:g} GeV, {signal:g} signal events: coverage combined "
                  f"{row['coverage_combined']:.4f}, lowest separate "
                  f"{row['coverage_lowest_separate']:.4f}", flush=True)
    return rows


def write_csv(rows, path):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        for r in rows:
            w.writerow({k: (f"{v:.6g}" if isinstance(v, float) else v) for k, v in r.items()})


def read_csv(path):
    with open(path) as f:
        return [{k: float(v) for k, v in r.items()} for r in csv.DictReader(f)]


LABELS = {
    "combined": "combined (Ge, CaWO4, Xe)",
    "combined_other_order": "combined (Xe, Ge, CaWO4)",
    "lowest_over_orders": "lowest over the six orders",
    "lowest_separate": "lowest of the separate limits",
}
STYLE = {
    "combined": dict(color="C0", marker="o"),
    "combined_other_order": dict(color="C2", marker="s"),
    "lowest_over_orders": dict(color="C1", marker="v", linestyle="--"),
    "lowest_separate": dict(color="C3", marker="D", linestyle="--"),
}


def plot(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = rows[0]["experiments"]
    three_sigma = 3 * math.sqrt(CL * (1 - CL) / n)
    fig = plt.figure(figsize=(12, 7.5), layout="constrained")
    grid = fig.add_gridspec(2, 3, height_ratios=[1.1, 1])
    for i, mass in enumerate(MASSES):
        ax = fig.add_subplot(grid[0, i])
        pts = [r for r in rows if r["mass_GeV"] == mass and r["signal"] > 0]
        s = [r["signal"] for r in pts]
        ax.axhspan(CL - three_sigma, CL + three_sigma, color="0.85", lw=0)
        ax.axhline(CL, color="k", lw=0.8)
        for k in LABELS:
            ax.plot(s, [r[f"coverage_{k}"] for r in pts], label=LABELS[k], **STYLE[k])
        ax.set_xscale("log")
        ax.set_xticks(s, [f"{x:g}" for x in s])
        ax.minorticks_off()
        ax.set_ylim(0.7, 1.0)
        ax.set_title(f"$m_\\chi$ = {mass:g} GeV")
        ax.set_xlabel("true signal, events expected in all three")
        if i == 0:
            ax.set_ylabel(f"coverage of the {CL:.0%} CL limit")
            ax.legend(loc="lower left", fontsize=8)
    ax = fig.add_subplot(grid[1, :])
    bkg = [r for r in rows if r["signal"] == 0]
    bars = ["combined", "combined_other_order"] + [f"alone_{d}" for d in ORDER] + \
        ["lowest_separate"]
    names = ["combined\n(Ge, CaWO4, Xe)", "combined\n(Xe, Ge, CaWO4)"] + \
        [f"{d} alone" for d in ORDER] + ["lowest of the\nseparate limits"]
    colors = ["C0", "C2", "0.55", "0.7", "0.4", "C3"]
    width = 0.8 / len(bars)
    for k, (key, name, color) in enumerate(zip(bars, names, colors)):
        x = np.arange(len(bkg)) + (k - (len(bars) - 1) / 2) * width
        y = [r[f"median_{key}"] for r in bkg]
        ax.bar(x, np.where(np.isfinite(y), y, np.nan), width, color=color,
               label=name.replace("\n", " "))
        for xi, yi in zip(x, y):
            if not np.isfinite(yi):
                ax.text(xi, 1e-44, "no signal\nin range", rotation=90, ha="center",
                        va="bottom", fontsize=7)
    ax.set_yscale("log")
    ax.set_xticks(np.arange(len(bkg)), [f"{r['mass_GeV']:g} GeV" for r in bkg])
    ax.set_ylabel(r"median limit on $\sigma_n$ [cm$^2$]" + "\n(background only)")
    ax.legend(ncol=3, fontsize=8, loc="upper right")
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--work", type=Path, default=ROOT / "build" / "combining_coverage")
    ap.add_argument("--plot-only", action="store_true")
    args = ap.parse_args()
    csv_path = OUT / "combining_coverage.csv"
    if not args.plot_only:
        write_csv(compute(args.work, args.threads), csv_path)
    plot(read_csv(csv_path), OUT / "combining_coverage.png")


if __name__ == "__main__":
    main()
