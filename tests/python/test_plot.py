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


def test_plot_interval_of_energies(tmp_path):
    r = gaplimit.upper_limit([1.5, 2.0, 7.0, 30.0], spectrum=lambda e: np.exp(-e / 8.0),
                             range=(1.0, 60.0))
    fig = plot.plot_interval(r, path=tmp_path / "energies.png")
    assert _is_png(tmp_path / "energies.png")
    assert len(fig.axes) == 2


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


def test_plot_limits_refuses_mismatched_shapes():
    with pytest.raises(ValueError):
        plot.plot_limits([1.0, 2.0], [3.0])
    with pytest.raises(ValueError):
        plot.plot_limits([1.0, 2.0], [3.0, 4.0], sensitivity=np.zeros((3, 5)))
