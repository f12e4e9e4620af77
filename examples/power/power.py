#!/usr/bin/env python3
"""How strong three 90% CL upper limits are when the background is unknown.

A flat signal of TRUE_SIGNAL expected events over the range, plus a
background of B expected events shaped flat, falling (exp(-x/0.1)) or as a
peak (a normal of mean 0.5, width 0.05), for several B. Each
pseudo-experiment draws Poisson numbers of signal and background events and
gets three limits on the expected signal, none of which knows the
background:

- Poisson: from the number n of all events in the range, the mu at which
  P(N <= n; mu) = 0.1, that is chi2.ppf(0.9, 2n + 2) / 2.
- Largest gap: from the largest interval between neighbouring events (or an
  end) that holds no event, x in expected signal events, the mu at which
  the largest gap of a Poisson process of mean mu is below x with
  probability 0.9 (the law is below, in max_gap_cdf).
- gaplimit: the library's limit over every interval (Ifmin 1).

The x variable is the fraction of the signal below an event, so the flat
signal is uniform in [0, 1] and the events are the library's positions.

Writes docs/guide/power.png and docs/guide/power.csv (mean and median of
each method at each point). Run with the module on the path, e.g.
PYTHONPATH=build/python /usr/bin/python3 examples/power/power.py
(about 10 seconds on 4 threads).
"""

import argparse
import csv
import math
from pathlib import Path

import mpmath
import numpy as np
from scipy import optimize, special, stats

import gaplimit

CL = 0.9
TRUE_SIGNAL = 5.0
BACKGROUNDS = [0.0, 2.0, 5.0, 10.0, 20.0, 50.0]
SHAPES = {
    "flat": "flat background",
    "falling": r"falling background $\propto e^{-x/0.1}$",
    "peak": "peaked background N(0.5, 0.05)",
}
OUT = Path(__file__).resolve().parents[2] / "docs" / "guide"


def draw_background(rng, shape, n):
    """n background positions in [0, 1]."""
    if shape == "flat":
        return rng.random(n)
    if shape == "falling":
        # Inverse cdf of exp(-x/0.1) truncated to [0, 1].
        u = rng.random(n)
        return -0.1 * np.log1p(-u * (1.0 - math.exp(-10.0)))
    out = np.empty(0)
    while out.size < n:  # a normal(0.5, 0.05) truncated to [0, 1]
        x = rng.normal(0.5, 0.05, n)
        out = np.concatenate([out, x[(x >= 0) & (x <= 1)]])
    return out[:n]


def max_gap_cdf(x, mu):
    """P(largest gap < x) for a Poisson process of mean mu on [0, mu].

    Given n events, the n + 1 spacings of uniform order statistics are all
    below g = x / mu with probability sum_k (-1)^k C(n+1, k) (1 - k g)^n over
    k <= 1/g (inclusion-exclusion over the spacings that exceed g). Averaging
    over n ~ Poisson(mu), with a = mu - k x, and using
    C(n+1, k) = C(n, k) + C(n, k-1) and sum_n a^n/n! C(n, j) = e^a a^j/j!,
    each k gives (-1)^k e^(-k x) (a^k/k! + a^(k-1)/(k-1)!), so

        P = sum_{k=0}^{floor(mu/x)} e^(-k x) (k x - mu)^k / k! (1 + k/(mu - k x)).

    The k = 0 term is 1; written as (k x - mu)^(k-1) (k x - mu - k) the
    terms stay finite where mu = k x.
    """
    if x >= mu:
        return 1.0 - math.exp(-mu)
    k = np.arange(1, int(math.floor(mu / x)) + 1, dtype=float)
    a = mu - k * x  # >= 0
    # |term| = e^(-k x) a^(k-1) (a + k) / k!, sign (-1)^k; a^0 = 1 at a = 0.
    log_a = np.log(np.where(a > 0, a, 1.0))
    log_mag = -k * x - special.gammaln(k + 1) + (k - 1) * log_a + np.log(a + k)
    mag = np.where((a > 0) | (k == 1), np.exp(log_mag), 0.0)
    if mag.max() < 1e6:
        return 1.0 + float(np.sum(np.where(k % 2 == 0, mag, -mag)))
    # Large terms that cancel: the same sum with enough digits.
    with mpmath.workdps(30 + int(math.log10(mag.max()))):
        x, mu = mpmath.mpf(x), mpmath.mpf(mu)
        total = mpmath.mpf(1)
        for j in range(1, len(k) + 1):
            aj = mu - j * x
            total += (-1) ** j * mpmath.exp(-j * x) * aj ** (j - 1) * (aj + j) / mpmath.factorial(j)
        return float(total)


def max_gap_limit(positions):
    """The mu at which the observed largest empty gap (a fraction of the
    signal) is the 90% quantile of the largest gap."""
    edges = np.concatenate([[0.0], positions, [1.0]])
    g = float(np.max(np.diff(edges)))
    f = lambda mu: max_gap_cdf(mu * g, mu) - CL
    lo, hi = 1e-6, 2.0 / g + 10.0
    while f(hi) < 0:
        hi *= 2
    return optimize.brentq(f, lo, hi, xtol=1e-10, rtol=1e-12)


def poisson_limit(n):
    return 0.5 * stats.chi2.ppf(CL, 2 * n + 2)


def check_max_gap_law():
    """The closed form against a direct Monte Carlo of the largest gap."""
    rng = np.random.default_rng(7)
    mu, x = 8.0, 1.5
    inside = 0
    trials = 100000
    for _ in range(trials):
        u = np.sort(rng.random(rng.poisson(mu)))
        gaps = np.diff(np.concatenate([[0.0], u, [1.0]])) * mu
        inside += gaps.max() < x
    p = max_gap_cdf(x, mu)
    sigma = math.sqrt(p * (1 - p) / trials)
    assert abs(inside / trials - p) < 5 * sigma, (inside / trials, p)
    assert abs(max_gap_limit(np.empty(0)) - math.log(10)) < 1e-9


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--experiments", type=int, default=5000, help="per point (default 5000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--out", type=Path, default=OUT, help="folder of power.png and power.csv")
    args = ap.parse_args()
    check_max_gap_law()

    rows = []
    for shape in SHAPES:
        for b in BACKGROUNDS:
            rng = np.random.default_rng([args.seed, list(SHAPES).index(shape), int(b * 10)])
            cases = []
            for _ in range(args.experiments):
                x = np.concatenate([rng.random(rng.poisson(TRUE_SIGNAL)),
                                    draw_background(rng, shape, rng.poisson(b))])
                cases.append(np.sort(x))
            limits = {
                "poisson": np.array([poisson_limit(len(c)) for c in cases]),
                "max_gap": np.array([max_gap_limit(c) for c in cases]),
                "gaplimit": np.array([r.mu for r in gaplimit.upper_limits(
                    cases, cl=CL, threads=args.threads)]),
            }
            for method, v in limits.items():
                rows.append(dict(shape=shape, background=b, method=method, mean=v.mean(),
                                 median=np.median(v), coverage=np.mean(v >= TRUE_SIGNAL)))
            print(shape, b, {m: round(float(np.median(v)), 2) for m, v in limits.items()})

    args.out.mkdir(parents=True, exist_ok=True)
    with open(args.out / "power.csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        for r in rows:
            w.writerow({k: (f"{v:.4g}" if isinstance(v, float) else v) for k, v in r.items()})
    plot(rows, args.out / "power.png", args.experiments)


def plot(rows, path, experiments):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D

    fig = Figure(figsize=(10, 4.4))
    FigureCanvasAgg(fig)
    axes = fig.subplots(1, 3, sharey=True)
    colors = {"poisson": "tab:blue", "max_gap": "tab:orange", "gaplimit": "tab:green"}
    names = {"poisson": "Poisson, all events", "max_gap": "largest empty gap",
             "gaplimit": "gaplimit (every interval)"}
    for ax, (shape, title) in zip(axes, SHAPES.items()):
        for method, color in colors.items():
            sel = [r for r in rows if r["shape"] == shape and r["method"] == method]
            b = [BACKGROUNDS.index(r["background"]) for r in sel]  # evenly spaced
            ax.plot(b, [r["mean"] for r in sel], "-o", color=color, ms=4)
            ax.plot(b, [r["median"] for r in sel], "--", color=color)
        ax.axhline(TRUE_SIGNAL, color="k", lw=0.8, ls=":")
        ax.set_title(title, fontsize=11)
        ax.set_xticks(range(len(BACKGROUNDS)), [f"{b:g}" for b in BACKGROUNDS])
        ax.set_xlabel("expected background events", fontsize=11.5)
        ax.tick_params(labelsize=11)
        ax.set_yscale("log")
        ax.set_ylim(4, 100)
        ax.set_yticks([5, 10, 20, 50, 100], ["5", "10", "20", "50", "100"])
        ax.minorticks_off()
        ax.grid(alpha=0.3)
    axes[0].set_ylabel("90% CL upper limit on the signal", fontsize=11.5)
    axes[0].text(len(BACKGROUNDS) - 1, TRUE_SIGNAL, "true signal ", va="bottom", ha="right",
                 fontsize=10)
    handles = [Line2D([], [], color=c, marker="o", ms=4, label=names[m]) for m, c in colors.items()]
    handles += [Line2D([], [], color="gray", label="mean"),
                Line2D([], [], color="gray", ls="--", label="median")]
    axes[0].legend(handles=handles, loc="upper left", fontsize=10, framealpha=0.9)
    fig.suptitle(f"Flat signal of {TRUE_SIGNAL:g} events plus an unknown background "
                 f"({experiments} pseudo-experiments per point)", fontsize=12.5)
    fig.tight_layout()
    fig.savefig(path, dpi=120)


if __name__ == "__main__":
    main()
