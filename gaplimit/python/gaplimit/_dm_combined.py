"""Several detectors on one exclusion curve: gaplimit.dm.Detector and
gaplimit.dm.exclusion(detectors=[...]) (the C++ dm::exclusion over a list).

    from gaplimit import dm
    ge = dm.Detector(ge_energies, name="Ge", target="Ge", exposure=100, range=(1, 30),
                     mu_background=8, background_spectrum="ge_bkg.txt")
    xe = dm.Detector(xe_energies, name="Xe", target="Xe", exposure="1 t yr", range=(5, 40))
    c = dm.exclusion(detectors=[ge, xe], masses=dm.log_masses(5, 1000, 40), experiments=1000)
    c.combined.sigma, c.combined.median     # the combined curve and its expected median
    c.detectors[0].sigma                    # germanium's own curve

The detectors go on one axis in the order given, each on a stretch as long
as its share of the expected signal; fix the order before looking at the
data (docs/guide/combining.md).
"""

from __future__ import annotations

from typing import Any, Optional, Sequence, Union

import numpy as np

from gaplimit import _core, _count, _ifmin
from gaplimit import dm as _dm


class Detector:
    """One detector of a combined curve: its events (keV of its energy
    scale) and what turns a cross section into the events it expects.

    The arguments are those of gaplimit.dm.exclusion for one detector:
    target, exposure (kg day or a text such as "2 t yr"), range (keV),
    efficiency, resolution (a, b), energy_scale ("nr" or "ee"), quenching,
    lindhard_k, and its background: mu_background events (None: not given,
    0 for the pseudo-experiments; they need it given for one detector at
    least, as on the command line) shaped like
    background_spectrum (a file or (E_keV, dN/dE) arrays over the range;
    None: like the signal at each mass), known_background to let the limits
    use it (then every detector's background must be known). name (default:
    the target) names it in messages and results.
    """

    def __init__(self, energies, *, target, exposure, range, name=None, efficiency=None,
                 resolution=None, energy_scale="nr", quenching=None, lindhard_k=None,
                 mu_background=None, background_spectrum=None, known_background=False):
        self.energies = np.atleast_1d(np.asarray(energies, float))
        self.target = _dm._target(target)
        self.exposure = exposure
        self.range = (float(range[0]), float(range[1]))
        self.name = str(target) if name is None else str(name)
        self.efficiency = efficiency
        self.resolution = resolution
        self.energy_scale = _dm._energy_scale(energy_scale)
        self.quenching = quenching
        self.lindhard_k = lindhard_k
        self.mu_background = None if mu_background is None else float(mu_background)
        self.background_spectrum = background_spectrum
        self.known_background = _dm._flag(known_background, "known_background")

    def _fields(self):
        return {"name": self.name, "energies": self.energies, "target": self.target,
                "exposure": _dm._exposure(self.exposure), "range": self.range,
                "efficiency": self.efficiency,
                "resolution": _dm._resolution(self.resolution),
                "energy_scale": self.energy_scale, "quenching": self.quenching,
                "lindhard_k": _dm._optional_float(self.lindhard_k),
                "mu_background": 0.0 if self.mu_background is None else self.mu_background,
                "background_spectrum": self.background_spectrum,
                "known_background": self.known_background}

    def __repr__(self):
        return (f"gaplimit.dm.Detector({self.name!r}, {self.target}, {self.energies.size} events, "
                f"range {self.range[0]:g} to {self.range[1]:g} keV)")


class CombinedExclusion:
    """The curves of several detectors: ``combined`` (a gaplimit.dm.Exclusion
    of all their events at once, with per mass interval_lower_detector and
    interval_upper_detector, the indices of the detectors its deciding
    interval's ends lie in, -1 without one; dropped, the names of the
    detectors that expect no signal there; notes), ``detectors`` (each
    detector's own Exclusion, in the order given, with its ``name``) and
    ``names``."""

    def __init__(self, combined, detectors, names):
        self.combined = combined
        self.detectors = detectors
        self.names = names

    def __repr__(self):
        return (f"gaplimit.dm.CombinedExclusion({', '.join(self.names)}; "
                f"{len(self.combined)} masses)")


def _combined_exclusion(detectors, *, masses, halo, velocity_distribution, velocity_max, cl,
                        ifmin, experiments, seed, tables, threads, detector_bands):
    from gaplimit import _tables

    detectors = list(detectors)
    for i, d in enumerate(detectors):
        if not isinstance(d, Detector):
            raise ValueError(f"detectors[{i}]: need a gaplimit.dm.Detector, got {type(d).__name__}")
    # Counts as strict as the command line's: nothing truncated.
    ifmin = _ifmin(ifmin)
    experiments = _count(experiments, "experiments")
    seed = _count(seed, "seed")
    if experiments > 0 and all(d.mu_background is None for d in detectors):
        raise ValueError(f"experiments = {experiments}: the pseudo-experiments need the "
                         "background events expected: give mu_background (0 is allowed) to one "
                         "Detector at least")
    speeds = _dm._speeds(velocity_distribution, velocity_max)
    out = _core._dm_combined_exclusion(
        [d._fields() for d in detectors], _dm._masses(masses),
        _dm._halo(halo), speeds, float(cl), ifmin, experiments, seed,
        _tables(tables), _count(threads, "threads"), bool(detector_bands))
    settings = {"cl": float(cl), "ifmin": int(ifmin),
                "experiments": int(experiments) if experiments else None,
                "seed": int(seed) if experiments else None}
    combined_fields = out["combined"]
    extra = {k: combined_fields.pop(k) for k in
             ("interval_lower_detector", "interval_upper_detector", "dropped", "notes")}
    combined = _dm.Exclusion(combined_fields, target="+".join(d.name for d in detectors),
                             **settings)
    for key, value in extra.items():
        setattr(combined, key, value)
    own = []
    own_settings = settings if detector_bands else {**settings, "experiments": None, "seed": None}
    for d, fields in zip(detectors, out["detectors"]):
        quenching = fields.pop("quenching")
        e = _dm.Exclusion(fields, target=d.target, exposure=_dm._exposure(d.exposure),
                          range=d.range, energy_scale=d.energy_scale, quenching=quenching,
                          mu_background=0.0 if d.mu_background is None else d.mu_background,
                          known_background=d.known_background, events=int(d.energies.size),
                          **own_settings)
        e.name = d.name
        own.append(e)
    return CombinedExclusion(combined, own, [d.name for d in detectors])


_exclusion_of_one = _dm.exclusion


def exclusion(energies: Optional[Sequence[float]] = None, *,
              detectors: Optional[Sequence[Detector]] = None,
              masses: Union[None, str, Sequence[float]] = None, halo: _dm.HaloLike = None,
              velocity_distribution: _dm.SpeedsLike = None, velocity_max: float = 1000.0,
              cl: float = 0.9, ifmin: int = 1, experiments: int = 0, seed: int = 0,
              tables: Union[None, str, "_core.Tables"] = None, threads: int = 0,
              detector_bands: bool = False,
              **detector: Any) -> Union[_dm.Exclusion, CombinedExclusion]:
    if detectors is None:
        if detector_bands:
            raise ValueError("exclusion: detector_bands goes with detectors=[...]")
        if energies is None:
            raise TypeError("exclusion: give the energies of one detector (with target, exposure "
                            "and range), or detectors=[gaplimit.dm.Detector(...), ...]")
        return _exclusion_of_one(energies, masses=masses, halo=halo,
                                 velocity_distribution=velocity_distribution,
                                 velocity_max=velocity_max, cl=cl, ifmin=ifmin,
                                 experiments=experiments, seed=seed, tables=tables,
                                 threads=threads, **detector)
    if energies is not None or detector:
        given = ["energies"] * (energies is not None) + sorted(detector)
        raise ValueError(f"exclusion: with detectors=[...] each Detector holds its own "
                         f"{', '.join(given)}")
    return _combined_exclusion(detectors, masses=masses, halo=halo,
                               velocity_distribution=velocity_distribution,
                               velocity_max=velocity_max, cl=cl, ifmin=ifmin,
                               experiments=experiments, seed=seed, tables=tables, threads=threads,
                               detector_bands=detector_bands)


exclusion.__doc__ = (_exclusion_of_one.__doc__ or "") + """
    Several detectors: ``exclusion(detectors=[gaplimit.dm.Detector(...), ...],
    masses=...)`` with masses, halo, velocity_distribution, cl, ifmin,
    experiments, seed, tables and threads as above, returns a
    gaplimit.dm.CombinedExclusion: the curve of all their events on one axis,
    in the order given (fixed before looking at the data), and each
    detector's own (its bands too with detector_bands=True, as it gets them
    alone). Pseudo-experiment k draws each detector's background from a
    random stream of its own.
    """
