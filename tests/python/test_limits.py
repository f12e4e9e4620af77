"""gaplimit.upper_limit and upper_limits: the C++ API's limits bit for bit,
every kind of array, spectra, and every refusal."""

import threading

import numpy as np
import pytest

import gaplimit
from conftest import api_limits, random_fractions

# (cl, ifmin, n events, expected background): the empty case, the root search,
# the iteration (55 events and more) and a known background.
CASES = [
    (0.9, 1, 0, 0.0),
    (0.9, 1, 1, 0.0),
    (0.9, 1, 12, 0.0),
    (0.95, 3, 25, 0.0),
    (0.9, 1, 80, 0.0),
    (0.8, 7, 300, 0.0),
    (0.9, 1, 20, 5.0),
    (0.99, 2, 40, 12.5),
]


def _case(k, cl, ifmin, n, mub):
    x = random_fractions(n, 100 + k)
    fb = np.sort(np.random.default_rng(200 + k).random(n)) if mub else None
    return cl, ifmin, mub, x, fb


def test_limits_equal_the_cpp_api_bit_for_bit():
    cases = [_case(k, *c) for k, c in enumerate(CASES)]
    expected = api_limits(cases)
    for (cl, ifmin, mub, x, fb), want in zip(cases, expected):
        background = gaplimit.Background(mub, fractions=fb) if mub else None
        r = gaplimit.upper_limit(x, cl=cl, ifmin=ifmin, background=background)
        got = (r.mu, r.status, r.interval.lower_index, r.interval.upper_index)
        assert r.has_interval and r.messages == []
        assert got == want, f"cl {cl} ifmin {ifmin} n {len(x)} muB {mub}"
        assert r.events == len(x)
        assert r.iteration_not_converged == bool(r.status & 1)
        assert r.iteration_statuses == (r.status >> 2) & 3
        assert r.chosen_interval_status == (r.status >> 4) & 3
        assert r.several_roots == bool(r.status & 256)


def test_upper_limits_equal_single_limits_on_any_thread_count():
    sets = [random_fractions(n, 300 + n) for n in (0, 3, 12, 25, 60, 120)]
    single = [gaplimit.upper_limit(x).mu for x in sets]
    for threads in (1, 4):
        many = gaplimit.upper_limits(sets, threads=threads)
        assert [r.mu for r in many] == single
        assert [r.events for r in many] == [len(x) for x in sets]


def test_threads_calling_upper_limit_at_once_agree():
    sets = [random_fractions(30, 400 + k) for k in range(8)]
    want = [gaplimit.upper_limit(x).mu for x in sets]
    got = [None] * len(sets)

    def run(k):
        got[k] = gaplimit.upper_limit(sets[k]).mu

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(sets))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == want


X12 = random_fractions(12, 7)
X12_F32 = X12.astype(np.float32)
WIDE = np.repeat(X12, 2)  # every value twice: [::2] is a strided view of X12
GRID = np.stack([X12, X12 * 0.5])  # column 0 of GRID.T is a strided view


@pytest.mark.parametrize("events, same_as", [
    (list(X12), X12),
    (tuple(X12), X12),
    (WIDE[::2], X12),
    (GRID.T[:, 0], X12),
    (X12_F32, X12_F32.astype(np.float64)),
    (np.array([0, 1]), np.array([0.0, 1.0])),
    ([], np.zeros(0)),
], ids=["list", "tuple", "strided", "column", "float32", "int", "empty"])
def test_any_1d_array_like(events, same_as):
    r = gaplimit.upper_limit(events)
    assert r.mu == gaplimit.upper_limit(np.ascontiguousarray(same_as)).mu
    np.testing.assert_array_equal(r.positions, same_as)


def test_no_events_give_the_poisson_limit():
    r = gaplimit.upper_limit([])
    assert r.mu == pytest.approx(np.log(10.0), rel=1e-15)
    # The whole range, as the C++ API reports it.
    assert (r.interval.lower_index, r.interval.upper_index, r.interval.events) == (0, 1, 0)
    assert (r.interval.lower, r.interval.upper) == (0.0, 1.0)


def _exponential_fraction(e, scale=10.0, lo=1.0, hi=50.0):
    return (np.exp(-lo / scale) - np.exp(-e / scale)) / (np.exp(-lo / scale) - np.exp(-hi / scale))


ENERGIES = np.array([1.7, 2.2, 4.9, 8.0, 13.1, 21.0, 33.3])


def test_function_spectrum_matches_its_closed_form():
    r = gaplimit.upper_limit(ENERGIES, spectrum=lambda e: np.exp(-e / 10.0), range=(1.0, 50.0))
    np.testing.assert_allclose(r.positions, _exponential_fraction(ENERGIES), rtol=1e-9)
    closed = gaplimit.upper_limit(_exponential_fraction(ENERGIES))
    assert r.mu == pytest.approx(closed.mu, rel=1e-6)
    # The interval's ends in energy are its bounding events (or the range's ends).
    padded = np.concatenate([[1.0], ENERGIES, [50.0]])
    assert r.interval.lower_energy == padded[r.interval.lower_index]
    assert r.interval.upper_energy == padded[r.interval.upper_index]
    np.testing.assert_array_equal(r.energies, ENERGIES)


def test_tabulated_spectrum_gives_the_limit_of_its_fractions():
    e = np.linspace(1.0, 50.0, 200)
    table = (e, np.exp(-e / 10.0))
    s = gaplimit.spectrum(table)
    assert s.total() == gaplimit.Spectrum(table).total()
    r = gaplimit.upper_limit(ENERGIES, spectrum=table)
    assert r.mu == gaplimit.upper_limit(s.fractions(ENERGIES)).mu
    np.testing.assert_allclose(r.positions, _exponential_fraction(ENERGIES), rtol=2e-3)


def test_efficiency_multiplies_the_spectrum():
    # A flat spectrum times a linear efficiency: F(E) = E^2 on [0, 1].
    r = gaplimit.upper_limit([0.3, 0.5, 0.9], spectrum=lambda e: 1.0, range=(0.0, 1.0),
                             efficiency=([0.0, 1.0], [0.0, 1.0]))
    np.testing.assert_allclose(r.positions, [0.09, 0.25, 0.81], rtol=1e-9)


def test_known_background_from_a_spectrum():
    bg = gaplimit.Background(3.0, spectrum=lambda e: 1.0)  # flat over the signal's range
    r = gaplimit.upper_limit(ENERGIES, spectrum=lambda e: np.exp(-e / 10.0), range=(1.0, 50.0),
                             background=bg)
    fb = (ENERGIES - 1.0) / 49.0
    same = gaplimit.upper_limit(r.positions, background=gaplimit.Background(3.0, fractions=fb))
    assert r.mu == pytest.approx(same.mu, rel=1e-6)
    assert r.background_expected == 3.0


def test_one_event_set_against_many_spectra():
    spectra = [(lambda s: (lambda e: np.exp(-e / s)))(s) for s in (2.0, 5.0, 10.0, 20.0)]
    many = gaplimit.upper_limits(ENERGIES, spectra=spectra, range=(1.0, 50.0), threads=3)
    single = [gaplimit.upper_limit(ENERGIES, spectrum=s, range=(1.0, 50.0)).mu for s in spectra]
    assert [r.mu for r in many] == single
    assert len({r.mu for r in many}) == len(spectra)


def test_known_background_fractions_serve_every_spectrum_of_a_scan():
    fb = (ENERGIES - 1.0) / 49.0
    bg = gaplimit.Background(2.0, fractions=fb)
    spectra = [(lambda s: (lambda e: np.exp(-e / s)))(s) for s in (3.0, 30.0)]
    many = gaplimit.upper_limits(ENERGIES, spectra=spectra, range=(1.0, 50.0), background=bg)
    single = [gaplimit.upper_limit(ENERGIES, spectrum=s, range=(1.0, 50.0), background=bg).mu
              for s in spectra]
    assert [r.mu for r in many] == single
    with pytest.raises(ValueError, match="one event set"):
        gaplimit.upper_limits([ENERGIES, ENERGIES], spectrum=spectra[0], range=(1.0, 50.0),
                              background=bg)


def test_repr_is_readable():
    r = gaplimit.upper_limit(ENERGIES, spectrum=lambda e: np.exp(-e / 10.0), range=(1.0, 50.0))
    text = repr(r)
    assert text.startswith("gaplimit.Result(mu=")
    assert f"events={len(ENERGIES)}" in text and "energy [" in text and "status=" in text
    assert "Interval(" in repr(r.interval)


def test_repr_says_when_the_root_path_differs():
    # An eighth event outside the gap that sets the limit: the batch program's
    # root path stops at 7.4331, below totals that are not excluded.
    events = [0.1605, 0.1784, 0.2084, 0.2241, 0.7946, 0.8204, 0.8485, 0.9325]
    r = gaplimit.upper_limit(events)
    assert r.root_path_differs and not r.all_totals_excluded
    assert r.mu > r.root_path_mu
    assert abs(r.root_path_mu - 7.4331) < 1e-4
    assert list(r.further_roots) == [r.root_path_mu]
    assert "root path gives 7.43306" in repr(r)
    same = gaplimit.upper_limit(events[:5] + events[6:])
    assert not same.root_path_differs and same.mu == same.root_path_mu
    assert "root path" not in repr(same)


@pytest.mark.parametrize("kwargs, message", [
    (dict(events=[0.2, 1.5]), "1.5"),
    (dict(events=[0.2, float("nan")]), "nan"),
    (dict(events=[[0.1, 0.2]]), "1-D"),
    (dict(events=["a"]), "numbers"),
    (dict(events=[0.5], cl=0.5), "0.5"),
    (dict(events=[0.5], cl=0.999), "0.999"),
    (dict(events=[0.5], ifmin=0), "0"),
    (dict(events=[0.5], ifmin=8), "8"),
    (dict(events=[0.5], range=(0, 1)), "spectrum"),
    (dict(events=[0.5], background=gaplimit.Background(2.0, fractions=[0.1, 0.2])), ""),
    (dict(events=[0.5], background=gaplimit.Background(-1.0, fractions=[0.1])), "-1"),
    (dict(events=[0.5], background=gaplimit.Background(2.0)), "spectrum"),
    (dict(events=[0.5], background=3.0), "Background"),
    (dict(events=[60.0], spectrum=lambda e: 1.0, range=(1.0, 50.0)), "60"),
    (dict(events=[2.0], spectrum=lambda e: -1.0, range=(1.0, 50.0)), ""),
    (dict(events=[2.0], spectrum=lambda e: 1.0), "range"),
    (dict(events=[2.0], spectrum=([3.0, 1.0], [1.0, 1.0])), ""),
    (dict(events=[2.0, np.nan], spectrum=lambda e: 1.0, range=(1.0, 50.0)),
     "events[1] = nan is not finite"),
    (dict(events=[0.5], ifmin=1.9), "ifmin = 1.9: must be an integer"),
    (dict(events=[0.5], ifmin=0.05), "ifmin = 0.05: must be an integer"),
    (dict(events=[0.5], ifmin=0.05), "the fraction 0.05 is ifmin=4"),
    (dict(events=[0.5], ifmin=True), "must be an integer"),
    (dict(events=np.array([False, True])), "booleans"),
    (dict(events=np.array([0.2, 0.5 + 1j])), "complex"),
    (dict(events=np.ma.masked_array([0.2, 0.5, 0.7], mask=[0, 1, 0])), "masked"),
    (dict(events=["0.5"]), "numbers"),
    (dict(events=[2.0], spectrum=[1.0, 2.0, 3.0]), "shape (3,)"),
], ids=["above-one", "nan", "2-d", "strings", "cl-low", "cl-high", "ifmin-0",
        "ifmin-8", "range-alone", "bg-length", "bg-negative", "bg-no-shape", "bg-number",
        "energy-outside", "negative-spectrum", "function-no-range", "table-not-ascending",
        "energy-nan", "ifmin-1.9", "ifmin-0.05", "ifmin-0.05-hint", "ifmin-bool", "bool-array",
        "complex-array", "masked-values", "numeric-strings", "spectrum-flat-list"])
def test_errors_raise_value_error_with_the_message(kwargs, message):
    events = kwargs.pop("events")
    with pytest.raises(ValueError) as info:
        gaplimit.upper_limit(events, **kwargs)
    assert message.lower() in str(info.value).lower()


def test_events_in_any_order_give_the_limit_of_the_sorted_events():
    # As the command line and dm.exclusion take them; a known background's
    # fractions follow their events.
    x = [0.8, 0.1, 0.45, 0.3]
    order = np.argsort(x)
    assert gaplimit.upper_limit(x).mu == gaplimit.upper_limit(np.sort(x)).mu
    fb = [0.7, 0.2, 0.5, 0.35]
    shuffled = gaplimit.upper_limit(x, background=gaplimit.Background(2.0, fractions=fb))
    ordered = gaplimit.upper_limit(np.sort(x), background=gaplimit.Background(
        2.0, fractions=list(np.asarray(fb)[order])))
    assert shuffled.mu == ordered.mu
    e = [30.0, 2.0, 11.0]
    flat = dict(spectrum=lambda v: 1.0, range=(1.0, 50.0))
    assert gaplimit.upper_limit(e, **flat).mu == gaplimit.upper_limit(sorted(e), **flat).mu
    assert [r.mu for r in gaplimit.upper_limits([x, [0.9, 0.2]])] == \
        [gaplimit.upper_limit(np.sort(x)).mu, gaplimit.upper_limit([0.2, 0.9]).mu]


def test_missing_tables_raise_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError):
        gaplimit.upper_limit([0.5], tables=tmp_path / "nowhere")
    with pytest.raises(FileNotFoundError):
        gaplimit.Tables(tmp_path)


def test_upper_limits_name_the_failing_case():
    with pytest.raises(ValueError, match=r"cases\[1\]: "):
        gaplimit.upper_limits([[0.2, 0.4], [0.5, 1.3], [0.1]])
    with pytest.raises(ValueError, match="Background"):
        gaplimit.upper_limits([[0.2, 0.4]], background=2.0)


def test_integral_ifmin_and_unmasked_arrays_are_taken():
    x = [0.1, 0.35, 0.4, 0.8]
    want = gaplimit.upper_limit(x, ifmin=3)
    assert want.ifmin == 3 and gaplimit.upper_limit(x).ifmin == 1
    assert gaplimit.upper_limit(x, ifmin=3.0).mu == want.mu
    assert gaplimit.upper_limit(x, ifmin=np.int64(3)).mu == want.mu
    assert gaplimit.upper_limit(np.ma.masked_array(x), ifmin=3).mu == want.mu
    with pytest.raises(ValueError, match="experiments = 2.5"):
        gaplimit.sensitivity(gaplimit.Background(3.0), experiments=2.5)


def test_spectrum_as_rows_of_pairs_equals_the_pair_of_arrays():
    e = np.linspace(1.0, 50.0, 30)
    y = np.exp(-e / 10.0)
    rows = gaplimit.upper_limit(ENERGIES, spectrum=list(zip(e, y)))
    columns = gaplimit.upper_limit(ENERGIES, spectrum=(e, y))
    assert rows.mu == columns.mu
    np.testing.assert_array_equal(rows.positions, columns.positions)
    assert gaplimit.spectrum(np.column_stack([e, y])).total() == gaplimit.spectrum((e, y)).total()


class SpectrumTrouble(Exception):
    pass


@pytest.mark.parametrize("kind", [SpectrumTrouble, KeyboardInterrupt, SystemExit, ZeroDivisionError])
def test_an_exception_of_the_spectrum_function_leaves_as_itself(kind):
    def spectrum(e):
        raise kind("from the spectrum")

    with pytest.raises(kind, match="from the spectrum") as info:
        gaplimit.upper_limit([2.0], spectrum=spectrum, range=(1.0, 50.0))
    assert any("spectrum function: at E = " in n for n in getattr(info.value, "__notes__", []))


def test_an_exception_of_a_background_function_in_sensitivity_leaves_as_itself():
    calls = []

    def background(e):
        calls.append(e)
        if len(calls) > 200:
            raise KeyboardInterrupt
        return 1.0

    with pytest.raises(KeyboardInterrupt):
        gaplimit.sensitivity(gaplimit.Background(5.0, spectrum=background), spectrum=lambda e: 1.0,
                             range=(1.0, 50.0), experiments=100000)


def test_every_property_has_a_docstring():
    for cls in (gaplimit.Result, gaplimit.Interval, gaplimit.Sensitivity, gaplimit.Spectrum,
                gaplimit.Tables):
        for name, member in vars(cls).items():
            if name.startswith("_"):
                continue
            doc = getattr(member, "__doc__", None) or ""
            # pybind11 gives every method a signature line; the text follows it.
            text = doc.split("\n", 1)[-1] if doc.startswith(name + "(") else doc
            assert text.strip(), f"{cls.__name__}.{name} has no docstring"
