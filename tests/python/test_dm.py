"""gaplimit.dm: numpy arrays from the C++ library, the same numbers; its
refusals as ValueError naming its arguments; isotopes, energy scales and
quenching, speed distributions and known backgrounds against independent
computations; curves that keep what they were made with and read and write
the command line's files; plot_exclusion and the example that draws
docs/exclusion.png."""

import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import gaplimit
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


def test_expected_spectrum_values_hold_the_efficiency():
    eff = ([0, 5, 20, 60], [0.2, 0.6, 0.9, 0.9])
    energies, values, total = dm.expected_spectrum("Ge", 30, range=(1, 60), exposure=100,
                                                   efficiency=eff)
    # each value: exposure x rate x efficiency at its energy, the rate's table
    # being exact at its own points and linear between them
    bare_e, bare_v, bare_total = dm.expected_spectrum("Ge", 30, range=(1, 60), exposure=100)
    expected = np.interp(energies, bare_e, bare_v) * np.interp(energies, *eff)
    np.testing.assert_allclose(values, expected, rtol=1e-12)
    at_nodes = np.isin(energies, bare_e)
    np.testing.assert_allclose(values[at_nodes],
                               100 * dm.recoil_rate("Ge", 30, energies[at_nodes], sigma=1)
                               * np.interp(energies[at_nodes], *eff), rtol=1e-12)
    assert total < bare_total
    assert np.trapz(values, energies) == pytest.approx(total, rel=1e-4)


def test_isotopes_and_mixtures():
    (ge76,) = dm.nuclides("Ge-76")
    assert ge76[:3] == ("Ge", 32, 76) and ge76[3] == 1
    mix = dict(((n[0], n[2]), n[3]) for n in dm.nuclides("Ge-76:0.87,Ge-74:0.13"))
    assert mix[("Ge", 76)] == pytest.approx(0.87 * 76 / (0.87 * 76 + 0.13 * 74), rel=1e-15)
    e = [1.0, 5.0, 20.0]
    expected = (mix[("Ge", 76)] * dm.recoil_rate("Ge-76", 50, e)
                + mix[("Ge", 74)] * dm.recoil_rate("Ge-74", 50, e))
    np.testing.assert_allclose(dm.recoil_rate("Ge-76:0.87,Ge-74:0.13", 50, e), expected,
                               rtol=1e-14)
    with pytest.raises(ValueError, match=r"target 'Ge76': ambiguous.*Ge-76.*\(Ge\)76"):
        dm.recoil_rate("Ge76", 50, e)


def test_constant_quenching_and_lindhard():
    e = np.array([0.5, 2.0, 10.0])
    ee = dm.recoil_rate("NaI", 40, e, energy_scale="ee", quenching={"Na": 0.3, "I": 0.09})
    na, i = 23 / 150, 127 / 150
    expected = (na * dm.recoil_rate("Na", 40, e / 0.3) / 0.3
                + i * dm.recoil_rate("I", 40, e / 0.09) / 0.09)
    np.testing.assert_allclose(ee, expected, rtol=1e-14)
    assert np.array_equal(
        dm.recoil_rate("NaI", 40, e, energy_scale="ee", quenching="Na:0.3,I:0.09"), ee)
    # Lindhard by default on ee; a table of constant Y is the constant factor
    ge = dm.recoil_rate("Ge", 40, e, energy_scale="ee")
    assert np.all(ge > 0) and not np.array_equal(ge, dm.recoil_rate("Ge", 40, e))
    np.testing.assert_allclose(
        dm.recoil_rate("Ge", 40, e, energy_scale="ee", quenching=([0, 1000], [0.25, 0.25])),
        dm.recoil_rate("Ge", 40, e / 0.25) / 0.25, rtol=1e-13)
    with pytest.raises(ValueError, match="quenching: applies only with energy_scale"):
        dm.recoil_rate("Ge", 40, e, quenching="lindhard")


def _halo_speeds(v, v0=220.0, vesc=544.0, ve=232.0):
    """The standard halo's speed distribution in the Earth's frame, from its
    closed form over directions."""
    v = np.asarray(v, float)
    upper = np.minimum(v + ve, vesc)
    f = v / ve * (np.exp(-((v - ve) / v0) ** 2) - np.exp(-(upper / v0) ** 2))
    return np.where((v > 0) & (v < vesc + ve), f, 0.0)


def test_velocity_distribution_as_arrays_file_or_function(tmp_path):
    v = np.union1d(np.linspace(0, 776, 20001), [312.0])
    table = (v, _halo_speeds(v))
    path = tmp_path / "speeds.txt"
    np.savetxt(path, np.column_stack(table), fmt="%.17g")
    e = np.array([1.0, 10.0, 40.0])
    standard = dm.recoil_rate("Xe", 60, e)
    for given in (table, str(path), path):
        np.testing.assert_allclose(dm.recoil_rate("Xe", 60, e, velocity_distribution=given),
                                   standard, rtol=2e-6)
    from_function = dm.recoil_rate("Xe", 60, e, velocity_distribution=_halo_speeds,
                                   velocity_max=776)
    np.testing.assert_allclose(from_function, standard, rtol=1e-5)
    c = dm.exclusion(EVENTS, target="Xe", exposure=1000, range=(2, 50), masses=[20, 200],
                     velocity_distribution=table)
    ref = dm.exclusion(EVENTS, target="Xe", exposure=1000, range=(2, 50), masses=[20, 200])
    np.testing.assert_allclose(c.sigma, ref.sigma, rtol=1e-5)
    assert c.velocity_distribution == "table" and "velocity_distribution" in c.halo


def test_known_background_is_upper_limit_with_that_background():
    events = [2.4, 3.3, 4.9, 8.8, 11.5, 19.7, 33.0, 47.2]
    bg = ([2, 10, 50], [3, 1, 0.5])
    c = dm.exclusion(events, target="Ge", exposure=300, range=(2, 50), masses=[12, 40],
                     background_spectrum=bg, mu_background=3.5, known_background=True)
    assert c.known_background and c.mu_background == 3.5
    for k, m in enumerate([12, 40]):
        e, v, _ = dm.expected_spectrum("Ge", m, range=(2, 50), exposure=300)
        r = gaplimit.upper_limit(sorted(events), spectrum=(e, v), range=(2, 50),
                                 background=gaplimit.Background(3.5, spectrum=bg))
        assert r.mu == c.mu[k]
    with pytest.raises(ValueError, match="mu_background 3.5: used only by pseudo-experiments"):
        dm.exclusion(events, target="Ge", exposure=300, range=(2, 50), masses=[12],
                     mu_background=3.5)


def test_exclusion_keeps_its_making_and_reads_the_command_lines_files(tmp_path):
    c = dm.exclusion(EVENTS, target="NaI", exposure="1 t yr", range=(2, 50), masses=[8, 30, 300],
                     energy_scale="ee", quenching={"Na": 0.3, "I": 0.09},
                     halo={"v0": 238}, cl=0.95, ifmin=2, experiments=20, mu_background=3)
    assert (c.target, c.exposure, c.range, c.energy_scale, c.quenching, c.cl, c.ifmin) == (
        "NaI", 365250.0, (2.0, 50.0), "ee", "Na:0.3,I:0.09", 0.95, 2)
    assert c.halo["v0_km_s"] == 238 and c.experiments == 20 and c.mu_background == 3
    assert c.status.dtype.kind == "i" and c.root_path_differs.dtype == bool
    for name in ("c.json", "c.csv"):
        c.write(tmp_path / name)
        back = dm.read_exclusion(tmp_path / name)
        for field in ("mass", "sigma", "mu", "events_per_cm2", "interval_lower", "status",
                      "root_path_mu", "root_path_differs", "several_roots", "expected"):
            np.testing.assert_array_equal(getattr(back, field), getattr(c, field), err_msg=field)
    back = dm.read_exclusion(tmp_path / "c.json")
    assert (back.target, back.energy_scale, back.quenching, back.cl) == ("NaI", "ee",
                                                                         "Na:0.3,I:0.09", 0.95)
    text_halo = dm.exclusion(EVENTS, target="Xe", exposure=1000, range=(2, 50), masses=[30],
                             halo="v0=238, vesc=600")
    assert text_halo.halo == {"v0_km_s": 238, "vesc_km_s": 600, "vE_km_s": 232,
                              "rho_GeV_cm3": 0.3}
    with pytest.raises(ValueError, match="ending in .json or .csv"):
        c.write(tmp_path / "c.txt")


def test_steps_are_found_where_the_limit_jumps():
    c = dm.exclusion([5.1, 9.8], target="Ge", exposure=100, range=(2, 40),
                     masses=dm.log_masses(5, 1000, 60))
    steps = c.steps()
    assert len(steps) >= 1
    lo, hi = steps[0]
    i = list(c.mass).index(lo)
    # across the step the limit on the signal events jumps from below 3.85 to above 4.4
    assert c.mu[i] < 3.85 < 4.4 < c.mu[i + 1]
    smooth = dm.exclusion(EVENTS, target="Xe", exposure=1000, range=(2, 50),
                          masses=dm.log_masses(30, 100, 8))
    assert smooth.steps() == []


def test_steps_are_marked_where_mu_jumps_not_where_a_coarse_curve_turns():
    # Three NaI events in keVee: on 200 masses mu rises and falls smoothly
    # (by at most 3.2% between neighbours), so the coarse curve of the same
    # data has no step either, though it rises by 9% and turns between masses.
    nai = dict(target="NaI", exposure=1000, range=(1, 20), energy_scale="ee",
               quenching={"Na": 0.3, "I": 0.09})
    fine = dm.exclusion([1.3, 4.2, 7.7], masses=dm.log_masses(5, 1000, 200), **nai)
    assert np.abs(np.diff(np.log(fine.mu))).max() < 0.035
    assert fine.steps() == []
    assert dm.exclusion([1.3, 4.2, 7.7], masses=dm.log_masses(5, 1000, 15), **nai).steps() == []
    # Two germanium events: on 200 masses mu jumps from 3.74 to 4.42 between
    # 20.0 and 20.5 GeV and from 5.67 to 6.08 between 33.1 and 34.0 GeV, with
    # changes below 3.5% on either side; 15 masses mark the pair holding the
    # first jump, not the flat or steadily rising pairs around it.
    ge = dict(target="Ge", exposure=100, range=(2, 50))
    fine = dm.exclusion([10.3, 22.1], masses=dm.log_masses(5, 1000, 200), **ge)
    steps = fine.steps()
    assert [(round(lo, 1), round(hi, 1)) for lo, hi in steps] == [(20.0, 20.5), (33.1, 34.0)]
    for lo, hi in steps:
        i = list(fine.mass).index(lo)
        assert fine.mass[i + 1] == hi and fine.mu[i + 1] / fine.mu[i] > 1.07
    coarse = dm.exclusion([10.3, 22.1], masses=dm.log_masses(5, 1000, 15), **ge)
    [(lo, hi)] = coarse.steps()
    assert lo < 20.0 < 20.5 < hi and hi / lo < 1.5


@pytest.mark.parametrize("kwargs, message", [
    (dict(target="Xq"), "unknown element Xq; known: H, He"),
    (dict(target="Xe", exposure=0), "exposure 0"),
    (dict(target="Xe", halo={"v0": -1}), "halo v0=-1"),
    (dict(target="Xe", halo={"speed": 1}), "unknown fields"),
    (dict(target="Xe", efficiency=([0, 100], [0.5, 1.5])), "1.5 lies outside [0, 1]"),
    (dict(target="Xe", efficiency=([5, 100], [1, 1])), "not the whole range"),
    (dict(target="Xe", masses=[10, -2]), "mass -2"),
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
    (dict(target="Xe", mu_background=3.0), "mu_background 3.0: used only by pseudo-experiments"),
    (dict(target="Xe", mu_background=0.0), "mu_background 0.0: used only by pseudo-experiments"),
    (dict(target="Xe", background_spectrum=([2, 50], [1, 1])),
     "background_spectrum: used only by pseudo-experiments"),
    (dict(target="Xe", masses="5:1000:x"), "LO:HI:N"),
    (dict(target="Xe", resolution=(0.1, 0, 1)), "resolution"),
    (dict(target="Xe", energy_scale="keVee"), "energy_scale 'keVee'"),
    (dict(target="Xe", mu_background=-1, experiments=5), "mu_background -1"),
    (dict(target="Xe", velocity_distribution=([0, 10], [1, 0])), "velocity_distribution"),
    (dict(target="NaI", energy_scale="ee", quenching={"Na": 0.3}), "no factor for I"),
    (dict(target="Xe", halo={"v0": 230}, velocity_distribution=([0, 10, 20], [0, 1, 0])),
     "do not apply with a velocity_distribution"),
    # each message names the argument once, in Python's words
    (dict(target="Xe", velocity_distribution=([0, 100], [1, 2, 3])),
     "^velocity_distribution table: the speeds and the values differ in length"),
    (dict(target="Ge", energy_scale="ee", quenching={"Ge": "a"}),
     "^quenching[Ge] 'a': give the element's factor as a number in \\(0, 1]"),
    (dict(target="Xe", known_background=True, mu_background=2),
     "^known_background: a known background needs its spectrum \\(background_spectrum\\)$"),
    (dict(target="Xe", known_background="yes", mu_background=2,
          background_spectrum=([2, 50], [1, 1])), "^known_background 'yes': give True or False"),
    (dict(target="Xe", known_background=1, mu_background=2,
          background_spectrum=([2, 50], [1, 1])), "^known_background 1: give True or False"),
    # texts that are not texts: named, not pybind's bare TypeError
    (dict(target=32), "^target = 32: give a text such as"),
    (dict(target="Xe", energy_scale=None), "^energy_scale = None: give \"nr\" or \"ee\""),
])
def test_refusals(kwargs, message):
    args = dict(exposure=1000, range=(2, 50), masses=[10])
    args.update(kwargs)
    pattern = message.replace("[", r"\[").replace("]", r"\]")
    with pytest.raises(ValueError, match=pattern):
        dm.exclusion(EVENTS, **args)
    if "known_background" in kwargs and not isinstance(kwargs["known_background"], bool):
        with pytest.raises(ValueError, match=pattern):  # a detector of a combined curve too
            dm.Detector(EVENTS, target="Xe", exposure=1000, range=(2, 50),
                        known_background=kwargs["known_background"])
    texts = {k: kwargs[k] for k in ("target", "energy_scale")
             if k in kwargs and not isinstance(kwargs[k], str)}
    if texts:
        with pytest.raises(ValueError, match=pattern):  # and the other entry points
            dm.Detector(EVENTS, **{"target": "Xe", "exposure": 1000, "range": (2, 50), **texts})
        with pytest.raises(ValueError, match=pattern):
            dm.recoil_rate(texts.get("target", "Xe"), 10, [5],
                           energy_scale=texts.get("energy_scale", "nr"))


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


def test_plot_exclusion_says_why_nothing_can_be_drawn():
    # Two events against 40 known background events: the background alone is
    # excluded at every mass, so every limit is 0 (status 192), not infinite.
    flat = ([2.0, 50.0], [1.0, 1.0])
    c = dm.exclusion([10.3, 22.1], target="Ge", exposure=100, range=(2, 50), masses=[10, 100],
                     background_spectrum=flat, mu_background=40, known_background=True)
    assert list(c.sigma) == [0, 0] and list(c.status) == [192, 192]
    with pytest.raises(ValueError, match="2 of 2 masses have a limit of 0 .every total is excluded"):
        plot.plot_exclusion(c)
    nothing = dm.exclusion([3.0], target="Ge", exposure=100, range=(2, 50), masses=[0.5])
    with pytest.raises(ValueError, match="1 of 1 masses have an infinite limit .no event expected"):
        plot.plot_exclusion(nothing)
