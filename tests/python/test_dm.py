"""gaplimit.dm: numpy arrays from the C++ library, the same numbers; its
refusals as ValueError; plot_exclusion and the example that draws
docs/exclusion.png."""

import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from gaplimit import dm, plot

SOURCE = Path(os.environ.get("GAPLIMIT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EVENTS = [2.4, 3.1, 3.3, 4.9, 6.2, 8.8, 11.5, 14.0, 19.7, 26.3, 33.0, 47.2]


def test_recoil_rate_is_linear_in_sigma_and_zero_past_the_endpoint():
    e = np.array([1.0, 5.0, 20.0])
    r = dm.recoil_rate("Xe", 50, e)
    assert isinstance(r, np.ndarray) and r.shape == (3,) and np.all(r > 0)
    np.testing.assert_allclose(dm.recoil_rate("Xe", 50, e, sigma=2e-45), 2 * r, rtol=1e-15)
    top = dm.max_recoil_energy("Xe", 50)
    assert dm.recoil_rate("Xe", 50, [top * 1.0001])[0] == 0
    faster = dm.recoil_rate("Xe", 50, e, halo={"v0": 250})
    assert faster[-1] > r[-1]


def test_expected_spectrum_is_the_table_the_limits_use():
    energies, values, total = dm.expected_spectrum("Ge", 30, range=(1, 60), exposure="1 t yr")
    # linear between its points, so the trapezoidal rule is its exact integral
    assert np.trapz(values, energies) == pytest.approx(total, rel=1e-12)
    e, v, reason = dm.expected_spectrum("Xe", 1, range=(2, 50), exposure=1000)
    assert e is None and v is None and "no recoil reaches the range" in reason


def test_exclusion_arrays():
    c = dm.exclusion(EVENTS, target="NaI", exposure=5000, range=(2, 50), masses=[1, 20, 200],
                     experiments=20, mu_background=4, background_spectrum=([2, 50], [1, 1]))
    assert c.sigma.shape == (3,) and c.expected.shape == (3, 5)
    assert math.isinf(c.sigma[0]) and c.reason[0] and c.events_per_cm2[0] == 0
    assert not np.isnan(c.sigma).any() and not np.isnan(c.expected).any()
    np.testing.assert_array_equal(c.sigma[1:], c.mu[1:] / c.events_per_cm2[1:])
    lo, hi = c.band(1)
    assert np.all(lo[1:] <= c.median[1:]) and np.all(c.median[1:] <= hi[1:])
    assert np.all((2 <= c.interval_lower[1:]) & (c.interval_upper[1:] <= 50))
    assert dm.exclusion(EVENTS, target="NaI", exposure=5000, range=(2, 50)).mass.shape == (40,)


@pytest.mark.parametrize("kwargs, message", [
    (dict(target="Xq"), "unknown element Xq; known: C, O"),
    (dict(target="Xe", exposure=0), "--exposure 0"),
    (dict(target="Xe", halo={"v0": -1}), "--halo v0=-1"),
    (dict(target="Xe", halo={"speed": 1}), "unknown fields"),
    (dict(target="Xe", efficiency=([0, 100], [0.5, 1.5])), "1.5 lies outside [0, 1]"),
    (dict(target="Xe", efficiency=([5, 100], [1, 1])), "not the whole range"),
    (dict(target="Xe", masses=[10, -2]), "--mass -2"),
    # Tables are checked as the rest of the module checks them.
    (dict(target="Xe", efficiency=([0, 100], [True, True])), "booleans, not numbers"),
    (dict(target="Xe", efficiency=lambda e: 1.0), "not a function"),
    # As strict as the command line: nothing truncated, nothing ignored.
    (dict(target="Xe", ifmin=1.9), "ifmin = 1.9: must be an integer"),
    (dict(target="Xe", ifmin=0.05), "the fraction 0.05 is ifmin=4"),
    (dict(target="Xe", experiments=2.7, mu_background=1.0), "experiments = 2.7"),
    (dict(target="Xe", experiments=-1, mu_background=1.0), "experiments = -1"),
    (dict(target="Xe", experiments=10), "need mu_background"),
    (dict(target="Xe", threads=1.5), "threads = 1.5"),
    (dict(target="Xe", seed=-1, experiments=2, mu_background=1.0), "seed = -1"),
    (dict(target="Xe", range=(3, 40, 50)), "range = \\(3, 40, 50\\): give \\(lo, hi\\)"),
    (dict(target="Xe", range="2,50"), "give \\(lo, hi\\)"),
    (dict(target="Xe", mu_background=3.0), "mu_background is for the pseudo-experiments"),
    (dict(target="Xe", background_spectrum=([2, 50], [1, 1])), "background_spectrum is for"),
    (dict(target="Xe", masses="5:1000:x"), "LO:HI:N"),
    (dict(target="Xe", resolution=(0.1, 0, 1)), "resolution"),
])
def test_refusals(kwargs, message):
    args = dict(exposure=1000, range=(2, 50), masses=[10])
    args.update(kwargs)
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]")):
        dm.exclusion(EVENTS, **args)


def test_masses_as_text_and_log_masses_refusing_fractions():
    c = dm.exclusion(EVENTS, target="Xe", exposure=1000, range=(2, 50), masses="5:1000:7")
    assert list(c.mass) == list(dm.log_masses(5, 1000, 7))
    with pytest.raises(ValueError, match="n = 2.9"):
        dm.log_masses(5, 1000, 2.9)
    # Energies in any order, as the command line takes them.
    assert list(dm.exclusion(EVENTS[::-1], target="Xe", exposure=1000, range=(2, 50),
                             masses=[10]).sigma) == \
        list(dm.exclusion(EVENTS, target="Xe", exposure=1000, range=(2, 50), masses=[10]).sigma)


def test_plot_exclusion_is_log_log_with_units(tmp_path):
    c = dm.exclusion(EVENTS, target="Xe", exposure=1000, range=(2, 50),
                     masses=dm.log_masses(3, 1000, 8), experiments=10, mu_background=5)
    fig = plot.plot_exclusion(c, path=tmp_path / "x.png")
    ax = fig.axes[0]
    assert ax.get_xscale() == "log" and ax.get_yscale() == "log"
    assert "GeV" in ax.get_xlabel() and "cm$^2$" in ax.get_ylabel()
    assert (tmp_path / "x.png").read_bytes()[:4] == b"\x89PNG"


def test_exclusion_example_writes_its_picture(tmp_path):
    subprocess.run([sys.executable, str(SOURCE / "examples/python/exclusion.py"),
                    "--out", str(tmp_path), "--experiments", "20"], check=True)
    assert (tmp_path / "exclusion.png").read_bytes()[:4] == b"\x89PNG"
