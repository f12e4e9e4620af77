#!/usr/bin/env python3
"""A scan over the mass of a dark-matter particle: limits with expected bands.

Eleven masses from 10 GeV to 1 TeV, evenly spaced in log (100 GeV among
them). Each gives a falling recoil spectrum, dN/dE proportional to
exp(-E / E0(m)), with E0 = 2 mu^2 v0^2 / M for the reduced mass mu of the
particle and a target nucleus of mass M = 70 GeV (v0 = 220 km/s), observed
between 2 and 100 keV. The data are 30 events drawn from a background model
(flat, plus a component falling near the threshold). Every mass gets its
limit on the expected number of signal events from the same events, and its
expected sensitivity from background-only pseudo-experiments (unknown
background, as in the limits).

Writes, into --out (default: the working directory), mass_scan.png (limits
with the 1 and 2 sigma bands), and for 100 GeV interval.png (the events and
the interval that set the limit) and spectrum.png (the expected signal at the
limit over energy, with the events). Run from anywhere with the module on the
path, e.g.
PYTHONPATH=build/python /usr/bin/python3 examples/python/mass_scan.py --out /tmp
(the pictures in docs/ are made with --out docs).
"""

import argparse
import time
from pathlib import Path

import numpy as np

import gaplimit
from gaplimit import plot

ENERGY = (2.0, 100.0)  # keV
TARGET = 70.0          # GeV, the nucleus
V0 = 220.0 / 299792.458
BACKGROUND_EVENTS = 30.0
SHOWN_MASS = 100.0     # GeV, the mass of interval.png and spectrum.png


def recoil_scale(mass):
    """E0 in keV for a particle of `mass` GeV on the target."""
    mu = mass * TARGET / (mass + TARGET)
    return 2.0 * mu**2 * V0**2 / TARGET * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=Path.cwd(),
                        help="the folder for the pictures (default: the working directory)")
    parser.add_argument("--experiments", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    start = time.perf_counter()

    grid = np.geomspace(*ENERGY, 400)
    masses = np.geomspace(10.0, 1000.0, 11)
    spectra = [gaplimit.spectrum((grid, np.exp(-grid / recoil_scale(m)))) for m in masses]
    background = gaplimit.spectrum((grid, 1.0 + 4.0 * np.exp(-grid / 6.0)))

    rng = np.random.default_rng(args.seed)
    n = rng.poisson(BACKGROUND_EVENTS)
    energies = np.sort([background.quantile(u) for u in rng.random(n)])

    results = gaplimit.upper_limits(energies, spectra=spectra)
    bands = [gaplimit.sensitivity(gaplimit.Background(BACKGROUND_EVENTS, spectrum=background),
                                  spectrum=s, experiments=args.experiments, seed=args.seed)
             for s in spectra]

    for m, r, b in zip(masses, results, bands):
        lo, hi = b.band(1)
        print(f"{m:8.1f} GeV  limit {r.mu:7.3f}  expected {b.median:7.3f} [{lo:.3f}, {hi:.3f}]")

    args.out.mkdir(parents=True, exist_ok=True)
    plot.plot_limits(masses, [r.mu for r in results], sensitivity=bands,
                     xlabel="particle mass [GeV]",
                     title=f"{n} events, 2-100 keV, {args.experiments} pseudo-experiments per mass",
                     path=args.out / "mass_scan.png")
    at = int(np.argmin(np.abs(masses - SHOWN_MASS)))
    heading = f"{masses[at]:.0f} GeV: 90% CL limit \u03bc < {results[at].mu:.3g} signal events"
    plot.plot_interval(results[at], path=args.out / "interval.png", title=heading,
                       energy_unit="keV")
    plot.plot_spectrum(results[at], path=args.out / "spectrum.png", title=heading,
                       energy_unit="keV")
    names = ", ".join(str(args.out / n) for n in ("mass_scan.png", "interval.png", "spectrum.png"))
    print(f"wrote {names} in {time.perf_counter() - start:.1f} s")


if __name__ == "__main__":
    main()
