"""Pictures of limits (matplotlib). Each function draws on a Figure of its own
with the Agg canvas, leaving pyplot's state and backend alone.

    from gaplimit import plot
    plot.plot_interval(result, path="interval.png")
    plot.plot_limits(masses, limits, sensitivity=bands, path="limits.png")
"""

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

__all__ = ["plot_interval", "plot_limits"]

_BAND1 = "#3cb44b"
_BAND2 = "#ffe119"


def _figure(figsize, rows=1):
    fig = Figure(figsize=figsize)
    FigureCanvasAgg(fig)
    return fig, fig.subplots(rows, 1, squeeze=False)[:, 0]


def _finish(fig, path):
    if path is not None:
        fig.savefig(path, dpi=120)
    return fig


def _wide(values):
    """True when positive values span more than a factor of 20: log axis."""
    values = np.asarray(values, dtype=float)
    values = values[np.isfinite(values)]
    return values.size > 1 and values.min() > 0 and values.max() / values.min() > 20


def plot_interval(result, *, path=None, title=None):
    """The events along the signal's cumulative axis (and along energy when the
    limit came from energies), the interval that set the limit shaded, the
    limit in the title. Returns the Figure; writes it to ``path`` if given."""
    positions = np.asarray(result.positions, dtype=float)
    interval = result.interval
    if interval is None:
        raise ValueError("plot_interval: no interval set this limit (the background alone is excluded)")
    energies = result.energies
    panels = 2 if energies is not None else 1
    fig, axes = _figure((8, 2.2 + 2.0 * panels), panels)

    inside = f"{interval.events} event{'s' if interval.events != 1 else ''} inside"
    expected = result.mu * (interval.upper - interval.lower)
    label = f"deciding interval: {inside}, {expected:.3g} expected at the limit"

    ax = axes[-1]
    ax.axvspan(interval.lower, interval.upper, color="tab:orange", alpha=0.3, label=label)
    ax.vlines(positions, 0, 1, color="k", lw=1.2, label=f"{positions.size} events")
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1.35)
    ax.set_yticks([])
    ax.set_xlabel("fraction of the expected signal below the event")
    ax.legend(loc="upper center", ncol=2, fontsize=8, frameon=False)

    if energies is not None:
        spectrum = result.spectrum
        ax = axes[0]
        e = np.asarray(energies, dtype=float)
        lo, hi = spectrum.emin(), spectrum.emax()
        grid = np.geomspace(lo, hi, 400) if lo > 0 and hi / lo > 20 else np.linspace(lo, hi, 400)
        ax.plot(grid, spectrum.fractions(grid), color="tab:blue", lw=1.5,
                label="signal fraction below E")
        ax.axvspan(interval.lower_energy, interval.upper_energy, color="tab:orange", alpha=0.3)
        ax.plot(e, positions, "o", ms=4, color="k", label="events")
        if lo > 0 and hi / lo > 20:
            ax.set_xscale("log")
        ax.set_xlim(lo, hi)
        ax.set_ylim(0, 1.02)
        ax.set_xlabel("energy")
        ax.set_ylabel("signal fraction")
        ax.legend(loc="lower right", fontsize=8, frameon=False)

    cl = getattr(result, "cl", 0.9)
    heading = title or f"{100 * cl:g}% CL upper limit: \u03bc < {result.mu:.4g} signal events"
    if getattr(result, "background_expected", 0):
        heading += f" (known background {result.background_expected:g})"
    fig.suptitle(heading)
    fig.tight_layout()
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


def plot_limits(x, limits, sensitivity=None, *, path=None, xlabel="mass", ylabel=None,
                cl=0.9, title=None):
    """A limit curve over a parameter with, when ``sensitivity`` is given (one
    gaplimit.Sensitivity per point, or an (n, 5) array of its quantiles), the
    expected median and its 1 and 2 sigma bands. Log axes where the values
    span more than a factor of 20. Returns the Figure."""
    x = np.asarray(x, dtype=float)
    limits = np.asarray(limits, dtype=float)
    if x.ndim != 1 or limits.shape != x.shape:
        raise ValueError(f"plot_limits: x and limits need the same 1-D shape, got {x.shape} and {limits.shape}")
    order = np.argsort(x)
    x, limits = x[order], limits[order]
    q = _bands(sensitivity, x.size)
    fig, (ax,) = _figure((8, 5))
    values = [limits]
    if q is not None:
        q = q[order]
        ax.fill_between(x, q[:, 0], q[:, 4], color=_BAND2, label="expected \u00b12\u03c3", lw=0)
        ax.fill_between(x, q[:, 1], q[:, 3], color=_BAND1, label="expected \u00b11\u03c3", lw=0)
        ax.plot(x, q[:, 2], "k--", lw=1.2, label="expected (median)")
        values.append(q.ravel())
    ax.plot(x, limits, "k-o", lw=1.8, ms=4, label="observed")
    if _wide(x):
        ax.set_xscale("log")
    if _wide(np.concatenate(values)):
        ax.set_yscale("log")
    ax.set_xlim(x.min(), x.max()) if x.size > 1 else None
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel or f"{100 * cl:g}% CL upper limit on the signal events")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(frameon=False)
    if title:
        ax.set_title(title)
    fig.tight_layout()
    return _finish(fig, path)


__all__ += ["plot_exclusion"]


def plot_exclusion(curve, *, path=None, label=None, title=None, reference=None):
    """An exclusion curve: the sigma_n limit [cm^2] against the WIMP mass
    [GeV/c^2], log-log, with the expected median and its 1 and 2 sigma bands
    when the curve has them (a gaplimit.dm.Exclusion). Masses whose limit is
    infinite (no event expected) are left out. ``reference``: further curves
    to draw, as a list of (masses, sigmas, label). Returns the Figure."""
    from matplotlib.ticker import LogLocator, LogFormatterMathtext

    mass = np.asarray(curve.mass, dtype=float)
    sigma = np.asarray(curve.sigma, dtype=float)
    finite = np.isfinite(sigma) & (sigma > 0)
    if not finite.any():
        raise ValueError("plot_exclusion: no mass has a finite limit")
    fig, (ax,) = _figure((7.5, 5.5))
    q = getattr(curve, "expected", None)
    if q is not None:
        q = np.asarray(q, dtype=float)
        ok = finite & np.all(np.isfinite(q), axis=1)
        ax.fill_between(mass[ok], q[ok, 0], q[ok, 4], color=_BAND2, lw=0,
                        label="expected \u00b12\u03c3")
        ax.fill_between(mass[ok], q[ok, 1], q[ok, 3], color=_BAND1, lw=0,
                        label="expected \u00b11\u03c3")
        ax.plot(mass[ok], q[ok, 2], "k--", lw=1.2, label="expected (median)")
    cl = getattr(curve, "cl", 0.9)
    ax.plot(mass[finite], sigma[finite], "k-", lw=2,
            label=label or f"observed, {100 * cl:g}% CL upper limit")
    for m, s, text in reference or []:
        ax.plot(m, s, lw=1.5, label=text)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlim(mass[finite].min(), mass[finite].max())
    for axis in (ax.xaxis, ax.yaxis):
        axis.set_major_locator(LogLocator(base=10, numticks=15))
        axis.set_major_formatter(LogFormatterMathtext())
        axis.set_minor_locator(LogLocator(base=10, subs=np.arange(2, 10) * 0.1, numticks=15))
    ax.set_xlabel("WIMP mass [GeV/$c^2$]")
    ax.set_ylabel("WIMP-nucleon cross section $\\sigma_n$ [cm$^2$]")
    ax.grid(True, which="major", alpha=0.4)
    ax.grid(True, which="minor", alpha=0.12)
    ax.legend(frameon=False, loc="upper right")
    if title:
        ax.set_title(title)
    fig.tight_layout()
    return _finish(fig, path)
