"""gaplimit.plot writes pictures without error."""

import numpy as np
import pytest

import gaplimit
from gaplimit import plot

PNG = b"\x89PNG\r\n\x1a\n"


def _is_png(path):
    return path.read_bytes()[:8] == PNG and path.stat().st_size > 5000


def test_plot_interval_of_fractions(tmp_path):
    r = gaplimit.upper_limit([0.05, 0.1, 0.5, 0.55, 0.6, 0.95])
    fig = plot.plot_interval(r, path=tmp_path / "fractions.png")
    assert _is_png(tmp_path / "fractions.png")
    assert f"{r.mu:.4g}" in fig._suptitle.get_text()
    assert len(fig.axes) == 1


def _tick_labels(axis):
    return [t.get_text() for t in axis.get_ticklabels() if t.get_text()]


def _visible_ticks(ax, axis):
    lo, hi = sorted(ax.get_ylim() if axis is ax.yaxis else ax.get_xlim())
    return [t.get_text() for t, v in zip(axis.get_ticklabels(), axis.get_ticklocs())
            if lo <= v <= hi and t.get_text()]


def _legend_clear_of_axes(fig):
    """The figure's legend lies wholly above every axes: never on the data."""
    fig.canvas.draw()
    legend = fig.legends[0].get_window_extent()
    return all(legend.y0 >= ax.get_window_extent().y1 for ax in fig.axes)


ENERGY_RESULT = dict(spectrum=lambda e: np.exp(-e / 8.0), range=(1.0, 60.0))


def test_plot_interval_of_energies(tmp_path):
    r = gaplimit.upper_limit([1.5, 2.0, 7.0, 30.0], **ENERGY_RESULT)
    fig = plot.plot_interval(r, path=tmp_path / "energies.png", energy_unit="keV")
    assert _is_png(tmp_path / "energies.png")
    assert len(fig.axes) == 2
    assert fig.axes[0].get_xlabel() == "energy [keV]"
    # A log axis from 1 to 60 is labelled in plain numbers, not only at decades.
    assert {"2", "5", "10", "20", "50"} <= set(_visible_ticks(fig.axes[0], fig.axes[0].xaxis))
    assert _legend_clear_of_axes(fig)


def test_events_too_close_to_tell_apart_are_counted():
    r = gaplimit.upper_limit([0.2, 0.5, 0.991, 0.993, 0.995, 0.999])
    fig = plot.plot_interval(r)
    assert "4" in [t.get_text() for t in fig.axes[0].texts]


def test_plot_spectrum_shows_the_signal_at_the_limit(tmp_path):
    energies = [1.5, 2.0, 7.0, 30.0]
    r = gaplimit.upper_limit(energies, **ENERGY_RESULT)
    fig = plot.plot_spectrum(r, path=tmp_path / "spectrum.png", energy_unit="keV")
    assert _is_png(tmp_path / "spectrum.png")
    (ax,) = fig.axes
    assert ax.get_xlabel() == "energy [keV]" and ax.get_ylabel().endswith("/ keV")
    # The curve is mu times the normalised spectrum: its integral is mu.
    curve = ax.lines[0]
    x, y = curve.get_xdata(), curve.get_ydata()
    closed = r.mu * np.exp(-x / 8.0) / (8.0 * (np.exp(-1.0 / 8.0) - np.exp(-60.0 / 8.0)))
    np.testing.assert_allclose(y, closed, rtol=1e-9)
    # One mark per event along the energy axis, and the interval shaded.
    marks = [c for c in ax.collections if len(c.get_segments()) == len(energies)]
    assert len(marks) == 1
    assert _legend_clear_of_axes(fig)
    with pytest.raises(ValueError, match="fractions"):
        plot.plot_spectrum(gaplimit.upper_limit([0.2, 0.5]))


@pytest.mark.parametrize("with_bands", [False, True])
def test_plot_limits(tmp_path, with_bands):
    masses = np.geomspace(5.0, 500.0, 6)
    limits = 3.0 + 10.0 / masses
    bands = None
    if with_bands:
        bands = [gaplimit.sensitivity(gaplimit.Background(4.0), experiments=20, seed=k)
                 for k in range(len(masses))]
    fig = plot.plot_limits(masses, limits, sensitivity=bands, path=tmp_path / "limits.png")
    assert _is_png(tmp_path / "limits.png")
    assert fig.axes[0].get_xscale() == "log"
    fig.canvas.draw()
    legend = fig.axes[0].get_legend().get_window_extent()
    assert legend.y0 >= fig.axes[0].get_window_extent().y1


def test_a_log_axis_over_a_factor_of_18_has_several_labels():
    # The mass scan's range: limits and bands from 2.2 to 45, log (a factor above 20).
    masses = np.geomspace(10.0, 1000.0, 5)
    bands = np.array([[2.2, 4, 6, 9, 12], [8, 12, 17, 22, 28], [20, 25, 30, 38, 45],
                      [20, 25, 30, 38, 45], [20, 25, 30, 38, 45]], dtype=float)
    fig = plot.plot_limits(masses, [5.0, 15, 30, 35, 36], sensitivity=bands)
    ax = fig.axes[0]
    assert ax.get_yscale() == "log"
    fig.canvas.draw()
    assert len(_visible_ticks(ax, ax.yaxis)) >= 4, _visible_ticks(ax, ax.yaxis)


def test_plot_limits_refuses_mismatched_shapes():
    with pytest.raises(ValueError):
        plot.plot_limits([1.0, 2.0], [3.0])
    with pytest.raises(ValueError):
        plot.plot_limits([1.0, 2.0], [3.0, 4.0], sensitivity=np.zeros((3, 5)))
