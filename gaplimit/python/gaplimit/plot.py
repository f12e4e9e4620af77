"""Pictures of limits (matplotlib). Each function draws on a Figure of its own
with the Agg canvas, leaving pyplot's state and backend alone.

    from gaplimit import plot
    plot.plot_interval(result, path="interval.png", energy_unit="keV")
    plot.plot_spectrum(result, path="spectrum.png", energy_unit="keV")
    plot.plot_limits(masses, limits, sensitivity=bands, path="limits.png")
"""

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import FuncFormatter, LogFormatterMathtext, LogLocator, NullFormatter

__all__ = ["plot_exclusion", "plot_interval", "plot_limits", "plot_spectrum"]

_BAND1 = "#3cb44b"
_BAND2 = "#ffe119"
_INTERVAL = "tab:orange"
# Events closer than this fraction of the axis look like one line: their
# number is written above them.
_MERGE = 0.006


def _figure(figsize, rows=1):
    fig = Figure(figsize=figsize)
    FigureCanvasAgg(fig)
    return fig, fig.subplots(rows, 1, squeeze=False)[:, 0]


def _finish(fig, path):
    if path is not None:
        fig.savefig(path, dpi=120)
    return fig


def _wide(values, factor=20):
    """True when positive values span more than `factor`: log axis."""
    values = np.asarray(values, dtype=float)
    values = values[np.isfinite(values)]
    return values.size > 1 and values.min() > 0 and values.max() / values.min() > factor


def _readable_log(axis, lo, hi):
    """Labels in plain numbers (2, 5, 10, 20, ...) on a log axis, more of
    them on a short one: a span of less than a decade or two gets 1, 2, 3, 5."""
    decades = np.log10(hi / lo) if lo > 0 and hi > lo else 1.0
    subs = (1.0, 2.0, 3.0, 5.0) if decades < 2 else (1.0, 2.0, 5.0) if decades < 4 else (1.0,)
    axis.set_major_locator(LogLocator(base=10, subs=subs))
    axis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    axis.set_minor_formatter(NullFormatter())


def _legend_above(fig, handles, labels, ncol):
    """The figure's legend between its title and its axes, which move down
    to make room: never on the data."""
    fig.tight_layout()
    top = fig.subplotpars.top
    legend = fig.legend(handles, labels, loc="upper center", bbox_to_anchor=(0.5, top), ncol=ncol,
                        fontsize=8, frameon=False)
    fig.canvas.draw()
    bottom = legend.get_window_extent().y0 / fig.bbox.height
    fig.subplots_adjust(top=bottom - 0.015)


def _energy_label(unit):
    return f"energy [{unit}]" if unit else "energy"


def _mark_merged(ax, x, lo, hi, y, log=False):
    """Writes the number of events above each group that merges into one line."""
    x = np.sort(np.asarray(x, dtype=float))
    if x.size < 2:
        return
    scale = (np.log(x) - np.log(lo)) / np.log(hi / lo) if log else (x - lo) / (hi - lo)
    start = 0
    for k in range(1, x.size + 1):
        if k == x.size or scale[k] - scale[k - 1] > _MERGE:
            if k - start > 1:
                middle = 0.5 * (scale[start] + scale[k - 1])
                ha = "right" if middle > 0.98 else "left" if middle < 0.02 else "center"
                ax.text(0.5 * (x[start] + x[k - 1]), y, f"{k - start}", ha=ha, va="bottom",
                        fontsize=8)
            start = k


def _interval_label(result):
    interval = result.interval
    inside = f"{interval.events} event{'s' if interval.events != 1 else ''} inside"
    expected = result.mu * (interval.upper - interval.lower)
    return f"deciding interval: {inside}, {expected:.3g} expected at the limit"


def _heading(result, title):
    cl = getattr(result, "cl", 0.9)
    heading = title or f"{100 * cl:g}% CL upper limit: \u03bc < {result.mu:.4g} signal events"
    if getattr(result, "background_expected", 0):
        heading += f" (known background {result.background_expected:g})"
    return heading


def _need_interval(result, name):
    if result.interval is None:
        raise ValueError(f"{name}: no interval set this limit (the background alone is excluded)")
    return result.interval


def plot_interval(result, *, path=None, title=None, energy_unit=None):
    """The events along the signal's cumulative axis (and along energy when the
    limit came from energies), the interval that set the limit shaded, the
    limit in the title. energy_unit (e.g. "keV") labels the energy axis.
    Events too close to tell apart are marked with their number.
    Returns the Figure; writes it to ``path`` if given."""
    positions = np.asarray(result.positions, dtype=float)
    interval = _need_interval(result, "plot_interval")
    energies = result.energies
    panels = 2 if energies is not None else 1
    fig, axes = _figure((8, 2.4 + 2.0 * panels), panels)

    ax = axes[-1]
    ax.axvspan(interval.lower, interval.upper, color=_INTERVAL, alpha=0.3,
               label=_interval_label(result))
    ax.vlines(positions, 0, 1, color="k", lw=0.9, label=f"{positions.size} events")
    _mark_merged(ax, positions, 0.0, 1.0, 1.02)
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1.15)
    ax.set_yticks([])
    ax.set_xlabel("fraction of the expected signal below the event")
    handles = ax.get_legend_handles_labels()

    if energies is not None:
        spectrum = result.spectrum
        ax = axes[0]
        e = np.asarray(energies, dtype=float)
        lo, hi = spectrum.emin(), spectrum.emax()
        log = lo > 0 and hi / lo > 20
        grid = np.geomspace(lo, hi, 400) if log else np.linspace(lo, hi, 400)
        ax.plot(grid, spectrum.fractions(grid), color="tab:blue", lw=1.5,
                label="signal fraction below E")
        ax.axvspan(interval.lower_energy, interval.upper_energy, color=_INTERVAL, alpha=0.3)
        ax.plot(e, positions, "o", ms=4, color="k", label="events")
        if log:
            ax.set_xscale("log")
            _readable_log(ax.xaxis, lo, hi)
        ax.set_xlim(lo, hi)
        ax.set_ylim(0, 1.02)
        ax.set_xlabel(_energy_label(energy_unit))
        ax.set_ylabel("signal fraction")
        top = ax.get_legend_handles_labels()
        handles = (top[0] + handles[0], top[1] + handles[1])

    fig.suptitle(_heading(result, title))
    _legend_above(fig, *handles, ncol=2)
    return _finish(fig, path)


def plot_spectrum(result, *, path=None, title=None, energy_unit=None, log_y=None):
    """The expected signal at the limit over energy: mu times the spectrum
    (dN/dE times the efficiency) over its total, in events per unit energy,
    with the events marked along the energy axis and the interval that set
    the limit shaded. Needs a limit computed from energies. log_y: None
    chooses a log axis when the curve spans more than a factor of 100.
    Returns the Figure; writes it to ``path`` if given."""
    if result.energies is None or result.spectrum is None:
        raise ValueError("plot_spectrum: the limit was computed from fractions; "
                         "give the events as energies with a spectrum")
    interval = _need_interval(result, "plot_spectrum")
    spectrum = result.spectrum
    e = np.asarray(result.energies, dtype=float)
    lo, hi = spectrum.emin(), spectrum.emax()
    log_x = lo > 0 and hi / lo > 20
    grid = np.geomspace(lo, hi, 600) if log_x else np.linspace(lo, hi, 600)
    rate = result.mu / spectrum.total() * np.array([spectrum.density(x) for x in grid])

    fig, (ax,) = _figure((8, 4.8))
    unit = f" / {energy_unit}" if energy_unit else " per unit energy"
    ax.plot(grid, rate, color="tab:blue", lw=1.6,
            label=f"signal at the limit (\u03bc = {result.mu:.3g}), dN/dE \u00d7 efficiency")
    ax.axvspan(interval.lower_energy, interval.upper_energy, color=_INTERVAL, alpha=0.3,
               label=_interval_label(result))
    if log_y is None:
        log_y = _wide(rate[rate > 0], factor=100)
    if log_y:
        ax.set_yscale("log")
        positive = rate[rate > 0]
        bottom, top = positive.min() / 3, positive.max() * 3
        _readable_log(ax.yaxis, bottom, top)
    else:
        bottom, top = 0.0, rate.max() * 1.15
    ax.set_ylim(bottom, top)
    # The events as a rug along the energy axis.
    rug_top = bottom * (top / bottom) ** 0.06 if log_y else 0.06 * top
    ax.vlines(e, bottom, rug_top, color="k", lw=1.2, label=f"{e.size} events")
    _mark_merged(ax, e, lo, hi, rug_top, log=log_x)
    if log_x:
        ax.set_xscale("log")
        _readable_log(ax.xaxis, lo, hi)
    ax.set_xlim(lo, hi)
    ax.set_xlabel(_energy_label(energy_unit))
    ax.set_ylabel(f"expected signal events{unit}")
    ax.grid(True, which="major", alpha=0.3)
    fig.suptitle(_heading(result, title))
    _legend_above(fig, *ax.get_legend_handles_labels(), ncol=1)
    return _finish(fig, path)


def _bands(sensitivity, n):
    """Quantile rows (n, 5) from a list of Sensitivity objects or an array."""
    if sensitivity is None:
        return None
    if hasattr(sensitivity, "__len__") and len(sensitivity) and hasattr(sensitivity[0], "quantiles"):
        q = np.array([s.quantiles for s in sensitivity], dtype=float)
    else:
        q = np.asarray(sensitivity, dtype=float)
    if q.shape != (n, 5):
        raise ValueError(f"sensitivity: need {n} rows of the 5 band quantiles, got shape {q.shape}")
    return q


def _draw_bands(ax, x, q):
    """The 2 and 1 sigma bands and the median of quantiles q (columns -2, -1,
    0, 1, 2 sigma) over x."""
    ax.fill_between(x, q[:, 0], q[:, 4], color=_BAND2, label="expected \u00b12\u03c3", lw=0)
    ax.fill_between(x, q[:, 1], q[:, 3], color=_BAND1, label="expected \u00b11\u03c3", lw=0)
    ax.plot(x, q[:, 2], "k--", lw=1.2, label="expected (median)")


def plot_limits(x, limits, sensitivity=None, *, path=None, xlabel="mass", ylabel=None,
                cl=0.9, title=None):
    """A limit curve over a parameter with, when ``sensitivity`` is given (one
    gaplimit.Sensitivity per point, or an (n, 5) array of its quantiles), the
    expected median and its 1 and 2 sigma bands. Log axes, labelled in plain
    numbers, where the values span more than a factor of 20; the legend sits
    above the axes. Returns the Figure."""
    x = np.asarray(x, dtype=float)
    limits = np.asarray(limits, dtype=float)
    if x.ndim != 1 or limits.shape != x.shape:
        raise ValueError(f"plot_limits: x and limits need the same 1-D shape, got {x.shape} and {limits.shape}")
    order = np.argsort(x)
    x, limits = x[order], limits[order]
    q = _bands(sensitivity, x.size)
    fig, (ax,) = _figure((8, 5.4))
    values = [limits]
    if q is not None:
        q = q[order]
        _draw_bands(ax, x, q)
        values.append(q.ravel())
    ax.plot(x, limits, "k-o", lw=1.8, ms=4, label="observed")
    if _wide(x):
        ax.set_xscale("log")
        _readable_log(ax.xaxis, x.min(), x.max())
    every = np.concatenate(values)
    if _wide(every):
        ax.set_yscale("log")
        finite = every[np.isfinite(every) & (every > 0)]
        _readable_log(ax.yaxis, finite.min(), finite.max())
    ax.set_xlim(x.min(), x.max()) if x.size > 1 else None
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel or f"{100 * cl:g}% CL upper limit on the signal events")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=4, frameon=False)
    if title:
        ax.set_title(title, pad=28)
    fig.tight_layout()
    return _finish(fig, path)



def plot_exclusion(curve, *, path=None, label=None, title=None, reference=None):
    """An exclusion curve: the sigma_n limit [cm^2] against the WIMP mass
    [GeV/c^2], log-log, with the expected median and its 1 and 2 sigma bands
    when the curve has them (a gaplimit.dm.Exclusion), and a thin dotted line
    where the limit steps (Exclusion.steps). Masses whose limit is infinite
    (no event expected) or 0 (with a known background that the data exclude
    alone: every total is excluded) are left out. ``reference``: further
    curves to draw, as a list of (masses, sigmas, label). Returns the
    Figure."""
    mass = np.asarray(curve.mass, dtype=float)
    sigma = np.asarray(curve.sigma, dtype=float)
    finite = np.isfinite(sigma) & (sigma > 0)
    if not finite.any():
        why = []
        if (sigma == 0).any():
            why.append(f"{int((sigma == 0).sum())} of {sigma.size} masses have a limit of 0 "
                       "(every total is excluded: the data exclude the known background "
                       "alone)")
        if np.isinf(sigma).any():
            why.append(f"{int(np.isinf(sigma).sum())} of {sigma.size} masses have an infinite "
                       "limit (no event expected)")
        raise ValueError("plot_exclusion: no limit to draw on a log axis: " +
                         ("; ".join(why) or "no finite limit"))
    fig, (ax,) = _figure((7.5, 5.5))
    q = getattr(curve, "expected", None)
    if q is not None:
        q = np.asarray(q, dtype=float)
        ok = finite & np.all(np.isfinite(q), axis=1)
        bx, bq = mass[ok], q[ok]
        if bx.size == 1:
            # One mass: the bands as a short bar across it, else nothing shows.
            bx, bq = np.array([bx[0] / 1.15, bx[0] * 1.15]), np.repeat(bq, 2, axis=0)
        _draw_bands(ax, bx, bq)
    cl = getattr(curve, "cl", 0.9)
    single = finite.sum() == 1
    ax.plot(mass[finite], sigma[finite], "k-o" if single else "k-", lw=2,
            label=label or f"observed, {100 * cl:g}% CL upper limit")
    for m, s, text in reference or []:  # thin, under the curve
        ax.plot(m, s, lw=1, label=text, zorder=1.5)
    # Where the limit steps (an allowed island of totals appears or
    # vanishes): a thin line between the two masses, once in the legend.
    steps = curve.steps() if callable(getattr(curve, "steps", None)) else []
    for k, (lo, hi) in enumerate(steps):
        ax.axvline(np.sqrt(lo * hi), color="0.35", lw=0.8, ls=":",
                   label="limit steps here (an allowed island appears or vanishes)"
                   if k == 0 else None)
    ax.set_xscale("log")
    ax.set_yscale("log")
    if single:
        ax.set_xlim(mass[finite][0] / 2, mass[finite][0] * 2)
        lo, hi = ax.get_ylim()
        ax.set_ylim(lo / 3, hi * 3)
    else:
        ax.set_xlim(mass[finite].min(), mass[finite].max())
    for axis in (ax.xaxis, ax.yaxis):
        axis.set_major_locator(LogLocator(base=10, numticks=15))
        axis.set_major_formatter(LogFormatterMathtext())
        axis.set_minor_locator(LogLocator(base=10, subs=np.arange(2, 10) * 0.1, numticks=15))
    ax.set_xlabel("WIMP mass [GeV/$c^2$]")
    ax.set_ylabel("WIMP-nucleon cross section $\\sigma_n$ [cm$^2$]")
    ax.grid(True, which="major", alpha=0.4)
    ax.grid(True, which="minor", alpha=0.12)
    ax.legend(frameon=False, loc="best" if single else "upper right")
    if title:
        ax.set_title(title)
    fig.tight_layout()
    return _finish(fig, path)
