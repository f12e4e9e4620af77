"""Dark-matter exclusion curves in physical units.

Spin-independent WIMP-nucleus scattering (equal couplings to protons and
neutrons, Helm form factor) in the standard halo model or any speed
distribution, on targets given by element, chemical formula, isotope or
isotopic mixture ("Xe", "CaWO4", "Ge-76", "Ge-76:0.87,Ge-74:0.13"); the
expected events per unit cross section in a detector (energy scale nr or ee
with its quenching, range, efficiency, Gaussian resolution, exposure); and
the upper limit on the WIMP-nucleon cross section sigma_n at each mass, with
the expected bands from background-only pseudo-experiments and optionally a
known background. Energies in keV (keVee on the ee scale), masses in
GeV/c^2, cross sections in cm^2, exposures in kg day. The physics and its
sources: docs/exclusion.md.

    from gaplimit import dm
    rate = dm.recoil_rate("Xe", 50, [1, 5, 20, 60])          # events/(keV kg day)
    curve = dm.exclusion(energies, target="Xe", exposure=1000, range=(2, 50),
                         masses=dm.log_masses(5, 1000, 40))
    curve.mass, curve.sigma                                    # numpy arrays
"""

from __future__ import annotations

import csv
import io
import json
import math
import numbers
import os
from typing import Callable, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from gaplimit import _core, _count, _ifmin

# A halo: None (the defaults), a dict of v0, vesc, vE (km/s) and rho
# (GeV/cm^3), or the text "v0=220,vesc=544"; a table: a file or (E_keV,
# values) arrays; a speed distribution: a file, (v_km_s, f) arrays or a
# function of v.
HaloLike = Union[None, str, Mapping[str, float]]
TableLike = Union[str, "os.PathLike[str]", Tuple[Sequence[float], Sequence[float]]]
SpeedsLike = Union[None, TableLike, Callable[[float], float]]
QuenchingLike = Union[None, str, Mapping[str, float], TableLike]

__all__ = ["Exclusion", "exclusion", "expected_spectrum", "known_elements", "log_masses",
           "max_recoil_energy", "nuclides", "read_exclusion", "recoil_rate"]

# A speed distribution given as a function is tabulated at this many points
# from 0 to velocity_max: linear between them, its eta is good to about 1e-7.
_SPEED_POINTS = 20001


def _halo(halo, velocity_distribution=None):
    """A halo as the core's text: None (the defaults), a dict of v0, vesc, vE
    (km/s) and rho (GeV/cm^3), or the text "v0=220,vesc=544". With a
    velocity distribution only rho applies."""
    if velocity_distribution is not None and halo is not None:
        fields = set(halo) if isinstance(halo, dict) else {
            item.split("=")[0].strip() for item in str(halo).split(",")}
        if fields & {"v0", "vesc", "vE"}:
            raise ValueError(f"halo {halo!r}: v0, vesc and vE do not apply with a "
                             "velocity_distribution (it gives the speeds); give only rho")
    if halo is None:
        return ""
    if isinstance(halo, str):
        return halo
    unknown = set(halo) - {"v0", "vesc", "vE", "rho"}
    if unknown:
        raise ValueError(f"halo: unknown fields {sorted(unknown)}; the fields are v0, vesc, vE, rho")
    return ",".join(f"{k}={float(v)!r}" for k, v in halo.items())


def _text(value, name, accepted):
    """A text argument as it is; a ValueError naming ``name`` and what is
    accepted for anything else (None, a number), not pybind's bare TypeError."""
    if not isinstance(value, str):
        raise ValueError(f"{name} = {value!r}: give {accepted}")
    return value


def _target(target):
    return _text(target, "target", 'a text such as "Xe", "CaWO4", "Ge-76" or '
                 '"Ge-76:0.87,Ge-74:0.13"')


def _energy_scale(energy_scale):
    return _text(energy_scale, "energy_scale", '"nr" or "ee"')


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


def _speeds(velocity_distribution, velocity_max):
    """The core's form of a speed distribution: None, a file name, (v, f)
    arrays, or a function of v (km/s) tabulated from 0 to velocity_max."""
    if callable(velocity_distribution) and not (isinstance(velocity_max, (int, float))
                                                and 0 < velocity_max <= 299792.458):
        raise ValueError(f"velocity_max {velocity_max!r}: need a speed in km/s above 0, up to "
                         "the speed of light")
    if velocity_distribution is None or isinstance(velocity_distribution, (str, os.PathLike)):
        return velocity_distribution if velocity_distribution is None else os.fspath(
            velocity_distribution)
    if callable(velocity_distribution):
        v = np.linspace(0.0, float(velocity_max), _SPEED_POINTS)
        f = np.array([float(velocity_distribution(x)) for x in v])
        return (v, f)
    v, f = velocity_distribution
    return (np.asarray(v, float), np.asarray(f, float))


def nuclides(target: str) -> list[tuple]:
    """The nuclides of a target: (element, Z, A, mass fraction) each."""
    return list(_core._dm_target(_target(target)))


def recoil_rate(target: str, mass: float, energies: Union[float, Sequence[float]], *,
                sigma: float = 1e-45, halo: HaloLike = None,
                velocity_distribution: SpeedsLike = None, velocity_max: float = 1000.0,
                energy_scale: str = "nr", quenching: QuenchingLike = None,
                lindhard_k: Optional[float] = None) -> np.ndarray:
    """dR/dE in events/(keV kg day) at each energy (keV; keVee with
    energy_scale="ee", through the quenching) for a WIMP of ``mass`` GeV and
    cross section per nucleon ``sigma`` cm^2 on ``target`` (an element such as
    "Xe", a formula such as "CaWO4", an isotope "Ge-76" or a mixture
    "Ge-76:0.87,Ge-74:0.13")."""
    return _core._dm_recoil_rate(_target(target), float(mass),
                                 np.atleast_1d(np.asarray(energies, float)),
                                 float(sigma), _halo(halo, velocity_distribution),
                                 _speeds(velocity_distribution, velocity_max),
                                 _energy_scale(energy_scale), quenching,
                                 _optional_float(lindhard_k))


def _optional_float(x):
    return None if x is None else float(x)


def max_recoil_energy(target: str, mass: float, *, halo: HaloLike = None,
                      velocity_distribution: SpeedsLike = None,
                      velocity_max: float = 1000.0) -> float:
    """The largest recoil energy (keV of nuclear recoil) any nuclide of the
    target can get."""
    return _core._dm_max_recoil(_target(target), float(mass),
                                _halo(halo, velocity_distribution),
                                _speeds(velocity_distribution, velocity_max))


def expected_spectrum(target: str, mass: float, *, range: Tuple[float, float],
                      exposure: Union[float, str], efficiency: Optional[TableLike] = None,
                      resolution: Optional[Tuple[float, float]] = None, halo: HaloLike = None,
                      velocity_distribution: SpeedsLike = None, velocity_max: float = 1000.0,
                      energy_scale: str = "nr", quenching: QuenchingLike = None,
                      lindhard_k: Optional[float] = None) -> tuple:
    """The expected events per keV of observed energy per cm^2 of sigma_n,
    the efficiency included: (energies, values, total), the density at the
    table's points (and the efficiency's) and its integral over the range as
    the limits use it, or (None, None, reason) when no event can be expected
    in the range. efficiency: a file or a pair of arrays (E_keV, efficiency);
    resolution: (a, b) for sigma_E = a sqrt(E) + b E."""
    return _core._dm_expected_spectrum(_target(target), float(mass),
                                       _halo(halo, velocity_distribution),
                                       _speeds(velocity_distribution, velocity_max),
                                       _pair(range, "range", "(lo, hi) in keV"),
                                       _exposure(exposure),
                                       efficiency, _resolution(resolution),
                                       _energy_scale(energy_scale),
                                       quenching, _optional_float(lindhard_k))


_BANDS = ("minus2", "minus1", "median", "plus1", "plus2")
_CSV_COLUMNS = ["mass_GeV", "sigma_limit_cm2", "mu_limit", "events_per_cm2",
                "interval_lower_keV", "interval_upper_keV", "interval_events"]
# After the expected_* columns (if any) and before the reason, which stays last.
_CSV_STATUS_COLUMNS = ["status", "root_path_differs", "root_path_mu", "several_roots"]


def _json_number(v):
    v = float(v)
    return None if not math.isfinite(v) else v


def _number(v):
    # Infinite limits are written as null.
    return np.inf if v is None else float(v)


class Exclusion:
    """An exclusion curve: numpy arrays over the masses, and what it was made
    with.

    mass [GeV], sigma [cm^2] (the limit on sigma_n; inf where no event is
    expected, with its reason), mu (the limit on the signal events),
    events_per_cm2 (expected events per unit sigma_n), interval_lower and
    interval_upper [keV] (the deciding interval, in observed energy; nan
    without one) and interval_events, status (the limit's status word),
    root_path_differs and root_path_mu (the root path would have stopped at a
    lower crossing, there), several_roots, reason (a list of texts, empty
    where the limit is finite) and, with pseudo-experiments, expected: (n, 5)
    quantiles of the sigma_n limit at -2, -1, 0, +1 and +2 sigma (None
    without). Where root_path_differs or several_roots is set an allowed
    island lies above a crossing: the curve may step there.

    Kept from its making (None where unknown, e.g. read from CSV): target,
    exposure (kg day), range (keV), energy_scale, quenching, halo (a dict),
    velocity_distribution (its source), cl, ifmin, experiments, seed,
    mu_background, background_spectrum (its source or None), known_background.

    write(path) writes it as the command line's JSON (path ending .json) or
    CSV (.csv); read_exclusion(path) reads either back.
    """

    _SETTINGS = ("target", "exposure", "range", "energy_scale", "quenching", "halo",
                 "velocity_distribution", "cl", "ifmin", "experiments", "seed", "mu_background",
                 "background_spectrum", "known_background", "events")

    def __init__(self, fields, **settings):
        for key in self._SETTINGS:
            setattr(self, key, settings.get(key))
        n = len(fields["mass"])
        defaults = {"interval_lower": np.full(n, np.nan), "interval_upper": np.full(n, np.nan),
                    "interval_events": np.full(n, -1), "status": np.zeros(n, dtype=np.int64),
                    "root_path_differs": np.zeros(n, dtype=bool),
                    "root_path_mu": np.zeros(n), "several_roots": np.zeros(n, dtype=bool),
                    "reason": [""] * n, "expected": None}
        for key, value in {**defaults, **fields}.items():
            setattr(self, key, value)

    @property
    def median(self) -> Optional[np.ndarray]:
        """The expected median of the sigma_n limit at each mass (None
        without pseudo-experiments)."""
        return None if self.expected is None else self.expected[:, 2]

    @property
    def islands(self):
        """A boolean array: the masses where the root path would have stopped
        lower or found several roots (root_path_differs or several_roots):
        an allowed island of totals lies above an excluded one there."""
        return np.asarray(self.root_path_differs, bool) | np.asarray(self.several_roots, bool)

    def steps(self, threshold=0.05):
        """The pairs of neighbouring masses (lo, hi) between which the limit
        steps, as it does where an allowed island of totals appears or
        vanishes (docs/exclusion.md, "Steps").

        The step is looked for in the limit on the signal events, mu: the
        cross section is mu over the expected events per cm^2, which change
        smoothly with the mass, so a jump of the plotted curve beyond its
        trend is a jump of mu. A pair is marked where the change of log(mu)
        across it is larger, by more than ``threshold`` (5%), than the change
        across each neighbouring pair (scaled to the same step in log mass),
        that is where mu jumps beyond its smooth trend on both sides (on the
        one side there is at the ends of the curve). A curve that rises or
        turns steeply between coarse masses is not marked, since its
        neighbouring changes are as large."""
        m = np.asarray(self.mass, float)
        mu = np.asarray(self.mu, float)
        ok = np.isfinite(mu) & (mu > 0) & np.isfinite(m) & (m > 0)
        out = []
        idx = np.flatnonzero(ok)
        if idx.size < 3:
            return out
        d = np.abs(np.diff(np.log(mu[idx])))
        dx = np.diff(np.log(m[idx]))
        for k in np.arange(d.size):
            if not dx[k] > 0:
                continue
            trend = [d[j] * dx[k] / dx[j] for j in (k - 1, k + 1)
                     if 0 <= j < d.size and dx[j] > 0]
            if trend and d[k] - max(trend) > threshold:
                out.append((float(m[idx[k]]), float(m[idx[k + 1]])))
        return out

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

    # --- files -------------------------------------------------------------

    def _points(self):
        out = []
        for i in range(len(self)):
            p = {"mass_GeV": float(self.mass[i]), "sigma_limit_cm2": _json_number(self.sigma[i]),
                 "mu_limit": _json_number(self.mu[i]),
                 "events_per_cm2": float(self.events_per_cm2[i])}
            if math.isfinite(self.interval_lower[i]):
                p["interval_keV"] = [float(self.interval_lower[i]), float(self.interval_upper[i])]
                p["interval_events"] = int(self.interval_events[i])
            p["status"] = int(self.status[i])
            p["root_path_differs"] = bool(self.root_path_differs[i])
            p["root_path_mu"] = float(self.root_path_mu[i])
            p["several_roots"] = bool(self.several_roots[i])
            if self.expected is not None:
                p["expected_cm2"] = {k: _json_number(self.expected[i, j])
                                     for j, k in enumerate(_BANDS)}
            if self.reason[i]:
                p["reason"] = self.reason[i]
            out.append(p)
        return out

    def to_json(self):
        """The command line's JSON object (a dict)."""
        d = {"target": self.target, "exposure_kg_day": self.exposure,
             "range_keV": None if self.range is None else [float(x) for x in self.range],
             "energy_scale": self.energy_scale, "quenching": self.quenching,
             "events": self.events, "cl": self.cl, "ifmin": self.ifmin, "halo": self.halo}
        if self.velocity_distribution is not None:
            d["velocity_distribution"] = self.velocity_distribution
        if self.expected is not None or self.known_background:
            shape = ("shaped like the signal at each mass" if self.background_spectrum is None
                     else f"shaped as {self.background_spectrum}")
            d["background"] = {"expected": self.mu_background,
                               "spectrum": self.background_spectrum,
                               "known": bool(self.known_background),
                               "description": f"Poisson mean {self.mu_background:g} events, "
                                              f"{shape}"}
        if self.expected is not None:
            d["experiments"] = self.experiments
            d["seed"] = self.seed
            d["mu_background"] = self.mu_background
        d["points"] = self._points()
        return d

    def to_csv(self):
        """The command line's CSV text."""
        buf = io.StringIO()
        header = list(_CSV_COLUMNS)
        if self.expected is not None:
            header += [f"expected_{k}_cm2" for k in _BANDS]
        header += _CSV_STATUS_COLUMNS + ["reason"]
        buf.write(",".join(header) + "\n")
        for p in self._points():
            row = [repr(p["mass_GeV"]), _csv_number(p["sigma_limit_cm2"]),
                   _csv_number(p["mu_limit"]), repr(p["events_per_cm2"])]
            if "interval_keV" in p:
                row += [repr(p["interval_keV"][0]), repr(p["interval_keV"][1]),
                        str(p["interval_events"])]
            else:
                row += ["", "", ""]
            if self.expected is not None:
                row += [_csv_number(p["expected_cm2"][k]) for k in _BANDS]
            row += [str(p["status"]), "1" if p["root_path_differs"] else "0",
                    repr(p["root_path_mu"]), "1" if p["several_roots"] else "0"]
            row.append(json.dumps(p["reason"]) if "reason" in p else "")
            buf.write(",".join(row) + "\n")
        return buf.getvalue()

    def write(self, path):
        """Writes the curve to path: JSON if it ends in .json, CSV if .csv."""
        path = os.fspath(path)
        if path.endswith(".json"):
            text = json.dumps(self.to_json(), indent=2) + "\n"
        elif path.endswith(".csv"):
            text = self.to_csv()
        else:
            raise ValueError(f"write: {path!r}: give a path ending in .json or .csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    @classmethod
    def from_json(cls, data):
        """A curve from the command line's JSON object (a dict)."""
        points = data["points"]
        nan = float("nan")
        fields = {
            "mass": np.array([float(p["mass_GeV"]) for p in points]),
            "sigma": np.array([_number(p["sigma_limit_cm2"]) for p in points]),
            "mu": np.array([_number(p["mu_limit"]) for p in points]),
            "events_per_cm2": np.array([_number(p["events_per_cm2"]) for p in points]),
            "interval_lower": np.array([p["interval_keV"][0] if "interval_keV" in p else nan
                                        for p in points], float),
            "interval_upper": np.array([p["interval_keV"][1] if "interval_keV" in p else nan
                                        for p in points], float),
            "interval_events": np.array([p.get("interval_events", -1) for p in points]),
            "status": np.array([int(p.get("status", 0)) for p in points], dtype=np.int64),
            "root_path_differs": np.array([bool(p.get("root_path_differs", False))
                                           for p in points]),
            "root_path_mu": np.array([float(p.get("root_path_mu", 0)) for p in points]),
            "several_roots": np.array([bool(p.get("several_roots", False)) for p in points]),
            "reason": [p.get("reason", "") for p in points],
            "expected": None,
        }
        if points and all("expected_cm2" in p for p in points):
            fields["expected"] = np.array(
                [[_number(p["expected_cm2"][k]) for k in _BANDS] for p in points])
        background = data.get("background") or {}
        return cls(fields, target=data.get("target"), exposure=data.get("exposure_kg_day"),
                   range=tuple(data["range_keV"]) if data.get("range_keV") else None,
                   energy_scale=data.get("energy_scale", "nr"), quenching=data.get("quenching"),
                   halo=data.get("halo"), velocity_distribution=data.get("velocity_distribution"),
                   cl=data.get("cl"), ifmin=data.get("ifmin"),
                   experiments=data.get("experiments"), seed=data.get("seed"),
                   mu_background=background.get("expected", data.get("mu_background")),
                   background_spectrum=background.get("spectrum"),
                   known_background=bool(background.get("known", False)),
                   events=data.get("events"))

    @classmethod
    def from_csv(cls, text):
        """A curve from the command line's CSV text (the points alone)."""
        rows = list(csv.DictReader(io.StringIO(text)))
        nan = float("nan")

        def col(name, convert, empty):
            return [convert(r[name]) if r.get(name, "") != "" else empty for r in rows]

        fields = {
            "mass": np.array(col("mass_GeV", float, nan)),
            "sigma": np.array(col("sigma_limit_cm2", float, np.inf)),
            "mu": np.array(col("mu_limit", float, np.inf)),
            "events_per_cm2": np.array(col("events_per_cm2", float, 0.0)),
            "interval_lower": np.array(col("interval_lower_keV", float, nan)),
            "interval_upper": np.array(col("interval_upper_keV", float, nan)),
            "interval_events": np.array(col("interval_events", int, -1)),
            "status": np.array(col("status", int, 0), dtype=np.int64),
            "root_path_differs": np.array(col("root_path_differs", lambda x: x == "1", False)),
            "root_path_mu": np.array(col("root_path_mu", float, 0.0)),
            "several_roots": np.array(col("several_roots", lambda x: x == "1", False)),
            "reason": col("reason", json.loads, ""),
            "expected": None,
        }
        if rows and "expected_median_cm2" in rows[0]:
            fields["expected"] = np.array(
                [[float(r[f"expected_{k}_cm2"]) for k in _BANDS] for r in rows])
        return cls(fields)


def _csv_number(v):
    return "inf" if v is None else repr(float(v))


def read_exclusion(path: Union[str, "os.PathLike[str]"]) -> Exclusion:
    """An Exclusion from a file of `gaplimit exclusion --json` or `--csv` (or
    Exclusion.write)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if text.lstrip().startswith("{"):
        return Exclusion.from_json(json.loads(text))
    return Exclusion.from_csv(text)


def exclusion(energies: Sequence[float], *, target: str, exposure: Union[float, str],
              range: Tuple[float, float], masses: Union[None, str, Sequence[float]] = None,
              efficiency: Optional[TableLike] = None,
              resolution: Optional[Tuple[float, float]] = None, energy_scale: str = "nr",
              quenching: QuenchingLike = None, lindhard_k: Optional[float] = None,
              halo: HaloLike = None, velocity_distribution: SpeedsLike = None,
              velocity_max: float = 1000.0, cl: float = 0.9, ifmin: int = 1,
              experiments: int = 0, seed: int = 0, mu_background: Optional[float] = None,
              background_spectrum: Optional[TableLike] = None, known_background: bool = False,
              tables: Union[None, str, "_core.Tables"] = None, threads: int = 0) -> Exclusion:
    """The upper limit on sigma_n at each mass for events at ``energies``
    (keV, observed, in ``range``), the background unknown unless
    ``known_background``.

    target: "Xe", "CaWO4", "Ge-76", "Ge-76:0.87,Ge-74:0.13"; exposure: kg
    day, or a text such as "2 t yr"; masses: GeV (default 40 from 5 to 1000);
    efficiency: a file or (E_keV, efficiency) arrays; resolution: (a, b) for
    sigma_E = a sqrt(E) + b E; energy_scale: "nr" or "ee" (the events, range,
    efficiency and resolution in keVee); quenching (with ee): "lindhard"
    (default, lindhard_k to set k), {"Na": 0.3, "I": 0.09}, a file or
    (E_nr_keV, Y) arrays; halo: a dict of v0, vesc, vE (km/s), rho
    (GeV/cm^3); velocity_distribution: the speeds in the Earth's frame as a
    file, (v_km_s, f) arrays or a function of v (tabulated from 0 to
    velocity_max km/s), in place of the standard halo's (halo then sets only
    rho). experiments > 0 adds the expected bands from that many
    background-only pseudo-experiments per mass, each with a Poisson number
    of events of mean ``mu_background`` shaped like ``background_spectrum``
    (a file or (E_keV, dN/dE) arrays over the range; default: like the
    signal), from the random streams of ``seed``. known_background: the
    limits (and the bands) use that background as known, as
    gaplimit.upper_limit does. As on the command line, experiments need
    mu_background (0 is allowed), and mu_background and background_spectrum
    need experiments or known_background. Masses may also be the text
    "LO:HI:N". Returns an Exclusion.
    """
    from gaplimit import _tables  # the package's choice of tables

    known_background = _flag(known_background, "known_background")
    experiments = _count(experiments, "experiments")
    if experiments > 0 and mu_background is None:
        raise ValueError(f"experiments = {experiments}: the pseudo-experiments need "
                         "mu_background, the background events expected in the range")
    if experiments == 0 and not known_background:
        for name, value in (("mu_background", mu_background),
                            ("background_spectrum", background_spectrum)):
            if value is not None:
                shown = f" {value!r}" if name == "mu_background" else ""
                raise ValueError(f"{name}{shown}: used only by pseudo-experiments or as a known "
                                 "background; give experiments above 0, or "
                                 "known_background=True, or leave it out")
    mu_background = 0.0 if mu_background is None else float(mu_background)
    range = _pair(range, "range", "(lo, hi) in keV")
    ifmin = _ifmin(ifmin)
    seed = _count(seed, "seed")
    energies = np.atleast_1d(np.asarray(energies, float))
    speeds = _speeds(velocity_distribution, velocity_max)
    fields = _core._dm_exclusion(
        energies, _target(target), _masses(masses),
        _halo(halo, velocity_distribution), speeds,
        range, _exposure(exposure), efficiency,
        _resolution(resolution), _energy_scale(energy_scale), quenching,
        _optional_float(lindhard_k), float(cl), ifmin, experiments, seed, mu_background,
        background_spectrum, bool(known_background), _tables(tables), _count(threads, "threads"))
    quenching_used = fields.pop("quenching")
    halo_dict = {"v0_km_s": 220.0, "vesc_km_s": 544.0, "vE_km_s": 232.0, "rho_GeV_cm3": 0.3}
    given = halo if isinstance(halo, dict) else dict(
        item.split("=", 1) for item in (halo or "").replace(" ", "").split(",") if "=" in item)
    for key, name in (("v0", "v0_km_s"), ("vesc", "vesc_km_s"), ("vE", "vE_km_s"),
                      ("rho", "rho_GeV_cm3")):
        if key in given:
            halo_dict[name] = float(given[key])
    if speeds is not None:
        halo_dict = {"velocity_distribution": _source(velocity_distribution),
                     "rho_GeV_cm3": halo_dict["rho_GeV_cm3"]}
    return Exclusion(fields, target=target, exposure=_exposure(exposure),
                     range=(float(range[0]), float(range[1])), energy_scale=energy_scale,
                     quenching=quenching_used, halo=halo_dict,
                     velocity_distribution=None if speeds is None else _source(
                         velocity_distribution),
                     cl=float(cl), ifmin=int(ifmin),
                     experiments=int(experiments) if experiments else None,
                     seed=int(seed) if experiments else None,
                     mu_background=float(mu_background),
                     background_spectrum=background_spectrum if isinstance(
                         background_spectrum, (str, os.PathLike)) else (
                         None if background_spectrum is None else "table"),
                     known_background=bool(known_background), events=int(energies.size))


def _flag(value, name):
    """value as a bool when it is one (True, False or a NumPy bool), else a
    ValueError: "yes", 1 or None are not taken for an answer."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise ValueError(f"{name} {value!r}: give True or False")


def _source(velocity_distribution):
    if isinstance(velocity_distribution, (str, os.PathLike)):
        return os.fspath(velocity_distribution)
    return "function" if callable(velocity_distribution) else "table"


# Several detectors on one curve (gaplimit/_dm_combined.py): exclusion takes
# detectors=[Detector(...), ...] beside the one detector's arguments.
from gaplimit._dm_combined import CombinedExclusion, Detector, exclusion  # noqa: E402,F811

__all__ += ["CombinedExclusion", "Detector"]
