#!/usr/bin/env python3
"""An exclusion curve for a xenon experiment, with its expected bands.

A liquid-xenon search of 1 tonne year between 3 and 40 keV of nuclear-recoil
energy, with an efficiency that turns on near threshold and a resolution
sigma_E = 0.3 sqrt(E) + 0.02 E (keV). Its data are the events of a
background-only experiment: a Poisson number of mean 6, spread evenly in
energy (a leak of electronic recoils, say). The limit on the WIMP-nucleon
cross section at 40 masses from 5 GeV to 1 TeV treats the background as
unknown; the bands come from 1000 background-only pseudo-experiments per mass
drawn from the same background model.

Writes docs/exclusion.png. Run from anywhere with the module on the path, e.g.
PYTHONPATH=build/python python3 examples/python/exclusion.py
"""

import argparse
import time
from pathlib import Path

import numpy as np

from gaplimit import dm, plot

RANGE = (3.0, 40.0)  # keV
EXPOSURE = "1 t yr"
BACKGROUND_EVENTS = 6.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parents[2] / "docs")
    parser.add_argument("--experiments", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    start = time.perf_counter()

    grid = np.linspace(0.0, 60.0, 121)
    efficiency = (grid, 0.85 / (1.0 + np.exp(-(grid - 4.0) / 0.8)))
    flat = (np.array(RANGE), np.ones(2))

    rng = np.random.default_rng(args.seed)
    events = np.sort(rng.uniform(*RANGE, rng.poisson(BACKGROUND_EVENTS)))

    curve = dm.exclusion(events, target="Xe", exposure=EXPOSURE, range=RANGE,
                         masses=dm.log_masses(5, 1000, 40), efficiency=efficiency,
                         resolution=(0.3, 0.02), experiments=args.experiments, seed=args.seed,
                         mu_background=BACKGROUND_EVENTS, background_spectrum=flat)
    best = int(np.nanargmin(curve.sigma))
    print(f"{len(events)} events; strongest limit {curve.sigma[best]:.3g} cm^2 at "
          f"{curve.mass[best]:.3g} GeV (mu < {curve.mu[best]:.3g} events)")
    for m, s, reason in zip(curve.mass, curve.sigma, curve.reason):
        if reason:
            print(f"  {m:.3g} GeV: no limit ({reason})")

    args.out.mkdir(parents=True, exist_ok=True)
    plot.plot_exclusion(curve, path=args.out / "exclusion.png",
                        title=f"Xe, {EXPOSURE}, {RANGE[0]:g}-{RANGE[1]:g} keV, "
                              f"{len(events)} events, background unknown")
    print(f"wrote {args.out / 'exclusion.png'} in {time.perf_counter() - start:.1f} s")


if __name__ == "__main__":
    main()
