"""Upper limits on the expected number of signal events from the gaps and
intervals between the observed events, for data that may hold an unknown
background.

    import gaplimit
    r = gaplimit.upper_limit([0.12, 0.31, 0.77])      # events as signal fractions
    r.mu                                              # the 90% CL limit

With a signal spectrum the events are energies:

    r = gaplimit.upper_limit(energies, spectrum=lambda e: np.exp(-e / 10), range=(1, 50))

Pictures are in gaplimit.plot (matplotlib, imported on demand).
"""

from __future__ import annotations

import functools
import numbers
import os
import sys
from typing import Callable, Optional, Sequence, Tuple, Union

from gaplimit._built_for import PYTHON as _BUILT_FOR


def _wrong_python(missing):
    return ImportError(
        f"gaplimit: {missing} under this Python ({sys.executable}, "
        f"{sys.version_info.major}.{sys.version_info.minor}); the module was built for "
        f"{_BUILT_FOR}: run it with that one (PYTHONPATH=build/python {_BUILT_FOR} ...), or "
        f"rebuild with cmake -DPython3_EXECUTABLE={sys.executable}")


# Checked here, so that the wrong interpreter fails at the import, not at the
# first call.
try:
    import numpy  # noqa: F401  (the core converts through it)
except ImportError as e:
    raise _wrong_python("numpy cannot be imported") from e


def _core_unloadable(error):
    """Why gaplimit._core did not import: it is not in the package (a build
    of the program alone, or of the pure-Python files), it was built for
    another Python (no file with a suffix this one loads), or it is there
    for this Python and failed to load (the loader's own reason)."""
    import glob
    import importlib.machinery

    here = os.path.dirname(os.path.abspath(__file__))
    cores = sorted(glob.glob(os.path.join(here, "_core*.so")))
    if not cores:
        return ImportError(
            f"gaplimit: the compiled module gaplimit._core is not in {here}: build it "
            f"(cmake --build <build dir> --target gaplimit_python), or install the package "
            f"(pip install .)")
    names = {"_core" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES}
    loadable = [c for c in cores if os.path.basename(c) in names]
    if not loadable:
        return _wrong_python(f"the compiled module {os.path.basename(cores[0])} cannot be loaded")
    return ImportError(f"gaplimit: the compiled module {loadable[0]} cannot be loaded: {error}")


try:
    from gaplimit import _core
except ImportError as e:
    raise _core_unloadable(e) from e
from gaplimit._core import Combination, Interval, Result, Sensitivity, Spectrum, Tables

# An installed package names its tables to the library, which searches for
# the standard ones.
try:
    from gaplimit._installed import TABLES as _INSTALLED_TABLES
except ImportError:  # not installed
    pass
else:
    _core._set_installed_tables(os.path.join(os.path.dirname(__file__), _INSTALLED_TABLES))

__all__ = [
    "Background",
    "Combination",
    "CombinedLimit",
    "Interval",
    "Result",
    "Sensitivity",
    "Spectrum",
    "Tables",
    "combine",
    "combined_limit",
    "sensitivity",
    "spectrum",
    "tables",
    "upper_limit",
    "upper_limits",
    "version",
]

__version__ = _core.version()

# What the arguments may be: a file or directory name; events (a 1-D
# array-like of numbers); a spectrum or efficiency: a function of energy, a
# pair of arrays (E, values) or rows of (E, value), or a file (a Spectrum
# too, for a signal).
PathLike = Union[str, "os.PathLike[str]"]
ArrayLike = Sequence[float]
SpectrumLike = Union["Spectrum", Callable[[float], float], Tuple[ArrayLike, ArrayLike],
                     Sequence[Tuple[float, float]], PathLike]
TablesLike = Union["Tables", PathLike]


def version() -> str:
    """The library's version, "major.minor.patch"."""
    return _core.version()


class Background:
    """A known background: its expected number of events and its shape.

    The shape is either a spectrum (a function of energy or a pair of arrays
    (E, dN/dE), over the signal's range unless ``range`` is given), from which
    each event's background fraction is computed, or the background fractions
    of the events themselves (``fractions``, one per event, in the events'
    order).
    """

    def __init__(self, expected: float, spectrum: Optional[SpectrumLike] = None, *,
                 fractions: Optional[ArrayLike] = None,
                 range: Optional[Tuple[float, float]] = None) -> None:
        if spectrum is not None and fractions is not None:
            raise ValueError("Background: give a spectrum or fractions, not both")
        if fractions is not None and range is not None:
            raise ValueError("Background: a range goes with a spectrum, not with fractions")
        self.expected = float(expected)
        self.spectrum = spectrum
        self.fractions = fractions
        self.range = range

    def __repr__(self) -> str:
        if self.fractions is not None:
            shape = f"fractions=<{len(self.fractions)} values>"
        elif self.spectrum is not None:
            shape = f"spectrum={self.spectrum!r}"
        else:
            shape = "shaped like the signal"
        return f"gaplimit.Background(expected={self.expected!r}, {shape})"


def spectrum(shape: SpectrumLike, range: Optional[Tuple[float, float]] = None,
             efficiency: Optional[SpectrumLike] = None) -> Spectrum:
    """A Spectrum from a function of energy (with its range) or a pair of
    arrays (E, dN/dE), times an optional efficiency given either way."""
    if isinstance(shape, Spectrum):
        if range is not None or efficiency is not None:
            raise ValueError("spectrum: a Spectrum already has its range and efficiency")
        return shape
    return _core.make_spectrum(shape, range, efficiency)


@functools.lru_cache(maxsize=8)
def _tables_in(directory):
    return Tables(directory)


def tables() -> Tables:
    """The tables used when none are given: those of GAPLIMIT_DATA when it is
    set, else the installed ones, else (a build tree) the source tree's."""
    return Tables.standard()


def _integer(value, name):
    """value as an int when it is an integer (2 or 2.0), else a ValueError."""
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        return int(value)
    if isinstance(value, numbers.Real) and not isinstance(value, bool) \
            and float(value).is_integer():
        return int(value)
    raise ValueError(f"{name} = {value!r}: must be an integer")


# The smallest interval each ifmin admits, as a fraction of the signal.
_IFMIN_FRACTIONS = (0.0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5)


def _ifmin(value):
    """ifmin as an int from 1 to 7; a ValueError saying what ifmin is when it
    is not one (ifmin=0.05 means the fraction, which is ifmin=4)."""
    try:
        n = _integer(value, "ifmin")
    except ValueError:
        n = None
    if n is not None and 1 <= n <= 7:
        return n
    hint = ""
    if isinstance(value, numbers.Real) and float(value) in _IFMIN_FRACTIONS:
        hint = f"; the fraction {float(value):g} is ifmin={_IFMIN_FRACTIONS.index(float(value)) + 1}"
    raise ValueError(f"ifmin = {value!r}: must be an integer, 1 to 7, the smallest interval "
                     f"admitted: 1 to 7 for 0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5 of the signal{hint}")


def _count(value, name, lowest=0):
    """A whole number of at least ``lowest`` (2 or 2.0, not 2.5 nor True)."""
    n = _integer(value, name)
    if n < lowest:
        raise ValueError(f"{name} = {value!r}: must be an integer of {lowest} or more")
    return n


def _tables(tables_):
    if tables_ is None:
        return tables()
    if isinstance(tables_, Tables):
        return tables_
    return _tables_in(os.path.abspath(os.fspath(tables_)))


def _signal(spectrum_, range_, efficiency):
    if spectrum_ is None:
        if range_ is not None or efficiency is not None:
            raise ValueError("range and efficiency need a spectrum; without one the events are fractions")
        return None
    return spectrum(spectrum_, range_, efficiency)


def _background(background, signal):
    """(expected, Spectrum or None, fractions or None) for the core."""
    if background is None:
        return 0.0, None, None
    if not isinstance(background, Background):
        raise ValueError(
            "background must be a gaplimit.Background(expected, spectrum=... or fractions=...)")
    if background.fractions is not None:
        return background.expected, None, background.fractions
    if background.spectrum is None:
        return background.expected, None, None
    # The background's range is the signal's (the search window) unless given.
    range_ = background.range
    if range_ is None and not isinstance(background.spectrum, Spectrum):
        range_ = (signal.emin(), signal.emax()) if signal is not None else (0.0, 1.0)
    return background.expected, spectrum(background.spectrum, range_), None


def upper_limit(events: ArrayLike, *, cl: float = 0.9, ifmin: int = 1,
                spectrum: Optional[SpectrumLike] = None,
                range: Optional[Tuple[float, float]] = None,
                efficiency: Optional[SpectrumLike] = None,
                background: Optional[Background] = None,
                tables: Optional[TablesLike] = None) -> Result:
    """The upper limit on the expected signal for one set of events.

    events: a 1-D array-like in any order; signal fractions in [0, 1] without a
    spectrum, energies with one. spectrum: a function of energy (with
    ``range``) or a pair of arrays (E, dN/dE), or a gaplimit.Spectrum.
    efficiency: the same kinds. background: a gaplimit.Background (known
    background); None treats any background as unknown. tables: a directory
    or gaplimit.Tables; None for the standard tables.
    Returns a gaplimit.Result; raises ValueError (or FileNotFoundError).
    """
    signal = _signal(spectrum, range, efficiency)
    expected, bg_spectrum, bg_fractions = _background(background, signal)
    if background is not None and bg_spectrum is None and bg_fractions is None:
        raise ValueError("Background: a limit needs the background's spectrum or its fractions")
    return _core.upper_limit(events, float(cl), _ifmin(ifmin), signal, expected,
                             bg_spectrum, bg_fractions, _tables(tables))


def upper_limits(events: Union[ArrayLike, Sequence[ArrayLike]], *, cl: float = 0.9,
                 ifmin: int = 1, spectrum: Optional[SpectrumLike] = None,
                 spectra: Optional[Sequence[SpectrumLike]] = None,
                 range: Optional[Tuple[float, float]] = None,
                 efficiency: Optional[SpectrumLike] = None,
                 background: Optional[Background] = None,
                 tables: Optional[TablesLike] = None, threads: int = 0) -> list[Result]:
    """Many limits at once, on ``threads`` threads (0: the hardware's), in order.

    Either ``events`` is a list of event arrays (each with ``spectrum``), or
    one event array against each spectrum of ``spectra`` (a scan over a mass,
    say); with both lists they are paired. Returns a list of gaplimit.Result.
    """
    if spectrum is not None and spectra is not None:
        raise ValueError("upper_limits: give spectrum or spectra, not both")
    if background is not None and not isinstance(background, Background):
        raise ValueError(
            "background must be a gaplimit.Background(expected, spectrum=... or fractions=...)")
    if spectra is not None:
        signals = [_signal(s, range, efficiency) for s in spectra]
    else:
        signals = None
    single = _core.is_one_event_set(events)
    if single:
        if signals is None:
            raise ValueError("upper_limits: one event set needs a list of spectra")
        cases = [events] * len(signals)
    else:
        cases = list(events)
        if signals is not None and len(signals) != len(cases):
            raise ValueError(
                f"upper_limits: {len(cases)} event sets but {len(signals)} spectra")
    if signals is None:
        signals = [_signal(spectrum, range, efficiency)] * len(cases)
    if background is not None and background.fractions is not None and not single \
            and len(cases) > 1:
        raise ValueError(
            "upper_limits: background fractions belong to one event set; give a background spectrum")
    backgrounds = [_background(background, s) for s in signals]
    if background is not None and backgrounds and backgrounds[0][1] is None \
            and backgrounds[0][2] is None:
        raise ValueError("Background: a limit needs the background's spectrum or its fractions")
    return _core.upper_limits(cases, signals, float(cl), _ifmin(ifmin), backgrounds,
                              _tables(tables), _count(threads, "threads"))


def sensitivity(background: Background, *, spectrum: Optional[SpectrumLike] = None,
                range: Optional[Tuple[float, float]] = None,
                efficiency: Optional[SpectrumLike] = None, experiments: int = 1000,
                seed: int = 0, known: bool = False, cl: float = 0.9, ifmin: int = 1,
                tables: Optional[TablesLike] = None, threads: int = 0,
                limits: bool = False) -> Sensitivity:
    """The expected sensitivity: limits of background-only pseudo-experiments.

    background: a gaplimit.Background(expected, spectrum=...) (no spectrum:
    shaped like the signal). Experiment i draws from the random stream
    (seed, i) alone, so the result does not depend on ``threads``. known:
    tell each limit the background (default: treat it as unknown).
    Returns a gaplimit.Sensitivity (median, band(1), band(2), quantiles,
    probabilities, mean, and the limits when ``limits`` is true).
    """
    if not isinstance(background, Background):
        raise ValueError("sensitivity: background must be a gaplimit.Background(expected, spectrum=...)")
    if background.fractions is not None:
        raise ValueError("sensitivity: the background needs a spectrum (or none: the signal's shape), not fractions")
    signal = _signal(spectrum, range, efficiency)
    expected, bg_spectrum, _ = _background(background, signal)
    return _core.sensitivity(signal, expected, bg_spectrum, _integer(experiments, "experiments"),
                             _count(seed, "seed"), bool(known), float(cl),
                             _ifmin(ifmin), _tables(tables),
                             _count(threads, "threads"), bool(limits))


# Several data sets on one signal axis (after Background, which it uses).
from gaplimit._combination import CombinedLimit, combine, combined_limit  # noqa: E402
