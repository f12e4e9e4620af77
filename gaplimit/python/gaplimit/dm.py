"""Dark-matter exclusion curves in physical units.

Spin-independent WIMP-nucleus scattering (equal couplings to protons and
neutrons, Helm form factor) in the standard halo model, on targets of natural
isotopic composition given by element or chemical formula; the expected
events per unit cross section in a detector (energy range, efficiency,
Gaussian resolution, exposure); and the upper limit on the WIMP-nucleon cross
section sigma_n at each mass, with the expected bands from background-only
pseudo-experiments. Energies in keV, masses in GeV/c^2, cross sections in
cm^2, exposures in kg day. The physics and its sources: docs/exclusion.md.

    from gaplimit import dm
    rate = dm.recoil_rate("Xe", 50, [1, 5, 20, 60])          # events/(keV kg day)
    curve = dm.exclusion(energies, target="Xe", exposure=1000, range=(2, 50),
                         masses=dm.log_masses(5, 1000, 40))
    curve.mass, curve.sigma                                    # numpy arrays
"""

from __future__ import annotations

import numbers
from typing import Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from gaplimit import _core, _count, _ifmin

# A halo: None (the defaults), a dict of v0, vesc, vE (km/s) and rho
# (GeV/cm^3), or the text "v0=220,vesc=544"; a table: a file or (E_keV,
# values) arrays.
HaloLike = Union[None, str, Mapping[str, float]]
TableLike = Union[str, Tuple[Sequence[float], Sequence[float]]]

__all__ = ["Exclusion", "exclusion", "expected_spectrum", "known_elements", "log_masses",
           "max_recoil_energy", "recoil_rate"]


def _halo(halo):
    """A halo as the core's text: None (the defaults), a dict of v0, vesc, vE
    (km/s) and rho (GeV/cm^3), or the text "v0=220,vesc=544"."""
    if halo is None:
        return ""
    if isinstance(halo, str):
        return halo
    unknown = set(halo) - {"v0", "vesc", "vE", "rho"}
    if unknown:
        raise ValueError(f"halo: unknown fields {sorted(unknown)}; the fields are v0, vesc, vE, rho")
    return ",".join(f"{k}={float(v)!r}" for k, v in halo.items())


def _exposure(exposure):
    """kg day from a number (kg day) or a text such as "2 t yr"."""
    if isinstance(exposure, str):
        return _core._dm_exposure(exposure)
    return float(exposure)


def _pair(value, name, form):
    """Two numbers, as a tuple of floats; a ValueError naming ``name`` else."""
    if isinstance(value, (str, bytes)) or np.ndim(value) != 1 or len(value) != 2:
        raise ValueError(f"{name} = {value!r}: give {form}, two numbers")
    a, b = value
    for v in (a, b):
        if not isinstance(v, numbers.Real) or isinstance(v, bool):
            raise ValueError(f"{name} = {value!r}: give {form}, two numbers")
    return float(a), float(b)


def _resolution(resolution):
    if resolution is None:
        return None
    return _pair(resolution, "resolution", "(a, b) for sigma_E = a sqrt(E) + b E")


def _masses(masses):
    """Masses in GeV: None (40 from 5 to 1000), the text "LO:HI:N", or numbers."""
    if masses is None:
        return log_masses(5, 1000, 40)
    if isinstance(masses, str):
        return _core._dm_parse_masses(masses)
    return np.atleast_1d(np.asarray(masses, float))


def known_elements() -> list[str]:
    """The element symbols a target may hold, by atomic number."""
    return list(_core._dm_known_elements())


def log_masses(lo: float, hi: float, n: int) -> np.ndarray:
    """n masses evenly in log from lo to hi GeV, both included."""
    return _core._dm_log_masses(float(lo), float(hi), _count(n, "log_masses: n", 1))


def recoil_rate(target: str, mass: float, energies: Union[float, Sequence[float]], *,
                sigma: float = 1e-45, halo: HaloLike = None) -> np.ndarray:
    """dR/dE in events/(keV kg day) at each recoil energy (keV) for a WIMP of
    ``mass`` GeV and cross section per nucleon ``sigma`` cm^2 on ``target``
    (an element such as "Xe" or a formula such as "CaWO4")."""
    return _core._dm_recoil_rate(target, float(mass), np.atleast_1d(np.asarray(energies, float)),
                                 float(sigma), _halo(halo))


def max_recoil_energy(target: str, mass: float, *, halo: HaloLike = None) -> float:
    """The largest recoil energy (keV) any nuclide of the target can get."""
    return _core._dm_max_recoil(target, float(mass), _halo(halo))


def expected_spectrum(target: str, mass: float, *, range: Tuple[float, float],
                      exposure: Union[float, str], efficiency: Optional[TableLike] = None,
                      resolution: Optional[Tuple[float, float]] = None,
                      halo: HaloLike = None) -> tuple:
    """The expected events per keV of observed energy per cm^2 of sigma_n:
    (energies, values, total) as the table the limits use, or (None, None,
    reason) when no event can be expected in the range. efficiency: a file
    or a pair of arrays (E_keV, efficiency); resolution: (a, b) for
    sigma_E = a sqrt(E) + b E."""
    return _core._dm_expected_spectrum(target, float(mass), _halo(halo),
                                       _pair(range, "range", "(lo, hi) in keV"), _exposure(exposure),
                                       efficiency, _resolution(resolution))


class Exclusion:
    """An exclusion curve: numpy arrays over the masses.

    mass [GeV], sigma [cm^2] (the limit on sigma_n; inf where no event is
    expected, with its reason), mu (the limit on the signal events),
    events_per_cm2 (expected events per unit sigma_n), interval_lower and
    interval_upper [keV] (the deciding interval, in observed energy), reason
    (a list of texts, empty where the limit is finite) and, with
    pseudo-experiments, expected: (n, 5) quantiles of the sigma_n limit at
    -2, -1, 0, +1 and +2 sigma (None without).
    """

    def __init__(self, fields, *, target, cl):
        self.target = target
        self.cl = cl
        for key, value in fields.items():
            setattr(self, key, value)

    @property
    def median(self) -> Optional[np.ndarray]:
        """The expected median of the sigma_n limit at each mass (None
        without pseudo-experiments)."""
        return None if self.expected is None else self.expected[:, 2]

    def band(self, sigmas: int) -> Tuple[np.ndarray, np.ndarray]:
        """(lower, upper) arrays of the 1 or 2 sigma band."""
        if self.expected is None:
            raise ValueError("band: this curve has no pseudo-experiments")
        if sigmas not in (1, 2):
            raise ValueError(f"band: sigmas must be 1 or 2, got {sigmas}")
        return self.expected[:, 2 - sigmas], self.expected[:, 2 + sigmas]

    def __len__(self) -> int:
        return len(self.mass)

    def __repr__(self) -> str:
        return (f"gaplimit.dm.Exclusion({self.target}, {len(self)} masses "
                f"{self.mass[0]:.4g} to {self.mass[-1]:.4g} GeV)")


def exclusion(energies: Sequence[float], *, target: str, exposure: Union[float, str],
              range: Tuple[float, float], masses: Union[None, str, Sequence[float]] = None,
              efficiency: Optional[TableLike] = None,
              resolution: Optional[Tuple[float, float]] = None, halo: HaloLike = None,
              cl: float = 0.9, ifmin: int = 1, experiments: int = 0, seed: int = 0,
              mu_background: Optional[float] = None,
              background_spectrum: Optional[TableLike] = None,
              tables: Union[None, str, "_core.Tables"] = None,
              threads: int = 0) -> Exclusion:
    """The upper limit on sigma_n at each mass for events at ``energies``
    (keV, observed, in ``range``), the background unknown.

    exposure: kg day, or a text such as "2 t yr"; masses: GeV, or the text
    "LO:HI:N" (default 40 from 5 to 1000); efficiency: a file or (E_keV, efficiency) arrays;
    resolution: (a, b) for sigma_E = a sqrt(E) + b E; halo: a dict of v0,
    vesc, vE (km/s), rho (GeV/cm^3). experiments > 0 adds the expected bands
    from that many background-only pseudo-experiments per mass, each with a
    Poisson number of events of mean ``mu_background`` shaped like
    ``background_spectrum`` (a file or (E_keV, dN/dE) arrays over the range;
    default: like the signal), from the random streams of ``seed``.
    mu_background and background_spectrum need experiments, and experiments
    need mu_background (0 is allowed), as on the command line.
    Returns an Exclusion.
    """
    from gaplimit import _tables  # the package's choice of tables

    experiments = _count(experiments, "experiments")
    if experiments > 0 and mu_background is None:
        raise ValueError(f"experiments = {experiments}: the pseudo-experiments need "
                         "mu_background, the background events expected in the range")
    if experiments == 0:
        for name, value in (("mu_background", mu_background),
                            ("background_spectrum", background_spectrum)):
            if value is not None:
                raise ValueError(f"{name} is for the pseudo-experiments of the expected bands: "
                                 "give experiments > 0 with it, or leave it out")
    fields = _core._dm_exclusion(
        np.atleast_1d(np.asarray(energies, float)), target, _masses(masses), _halo(halo),
        _pair(range, "range", "(lo, hi) in keV"), _exposure(exposure), efficiency,
        _resolution(resolution), float(cl), _ifmin(ifmin), experiments, _count(seed, "seed"),
        0.0 if mu_background is None else float(mu_background), background_spectrum,
        _tables(tables), _count(threads, "threads"))
    return Exclusion(fields, target=target, cl=cl)
