"""gaplimit.sensitivity against a brute-force loop over upper_limit, with the
pseudo-experiments regenerated from numpy's own Philox4x64-10."""

import math

import numpy as np
import pytest

import gaplimit

STREAM = 0x73656E73  # the second key word of the sensitivity streams ("sens")
BANDS = [0.022750131948179209, 0.15865525393145705, 0.5, 0.84134474606854293,
         0.97724986805182079]


def philox_words(seed, experiment, count):
    """Words of Philox4x64-10 with key (seed, STREAM) at counters (0, i), (1, i), ...
    numpy's Philox steps its counter before each block, so start one below."""
    counter = np.array([2**64 - 1, (experiment - 1) % 2**64,
                        2**64 - 1 if experiment == 0 else 0,
                        2**64 - 1 if experiment == 0 else 0], dtype=np.uint64)
    bits = np.random.Philox(key=np.array([seed, STREAM], dtype=np.uint64), counter=counter)
    return [int(w) for w in bits.random_raw(count)]


def background_fractions(seed, experiment, expected):
    """The arrivals of a unit-rate Poisson process on [0, expected], over it."""
    words = iter(philox_words(seed, experiment, 4 * int(expected + 10 * math.sqrt(expected) + 20)))
    uniform = lambda: ((next(words) >> 11) + 0.5) * 2.0**-53  # noqa: E731
    u, t = [], -math.log(uniform())
    while t <= expected:
        u.append(t / expected)
        t -= math.log(uniform())
    return np.array(u)


@pytest.mark.parametrize("seed, experiment", [(0, 0), (0, 1), (12345, 77), (2**63, 2**40)])
def test_streams_are_philox_at_the_documented_counters(seed, experiment):
    assert [int(w) for w in gaplimit._core._random_bits(seed, experiment, 9)] == \
        philox_words(seed, experiment, 9)


def brute_force(expected, experiments, seed, known, to_signal=lambda u: u, cl=0.9):
    limits = []
    for i in range(experiments):
        u = background_fractions(seed, i, expected)
        x = np.sort([to_signal(v) for v in u])
        bg = gaplimit.Background(expected, fractions=u) if known else None
        limits.append(gaplimit.upper_limit(x, cl=cl, background=bg).mu)
    return np.array(limits)


@pytest.mark.parametrize("expected, known, cl", [(6.0, False, 0.9), (6.0, True, 0.9),
                                                 (25.0, False, 0.95)])
def test_quantiles_match_a_brute_force_loop(expected, known, cl):
    want = brute_force(expected, 60, 9, known, cl=cl)
    s = gaplimit.sensitivity(gaplimit.Background(expected), experiments=60, seed=9, known=known,
                             cl=cl, limits=True)
    np.testing.assert_array_equal(s.limits, want)
    np.testing.assert_array_equal(s.probabilities, BANDS)
    np.testing.assert_allclose(s.quantiles, np.quantile(want, BANDS), rtol=1e-15, atol=0)
    assert s.median == s.quantiles[2]
    assert s.band(1) == (s.quantiles[1], s.quantiles[3])
    assert s.band(2) == (s.quantiles[0], s.quantiles[4])
    assert s.mean == pytest.approx(want.mean(), rel=1e-14)
    assert s.experiments == 60 and s.known == known


def test_spectra_map_background_quantiles_to_signal_fractions():
    signal = gaplimit.spectrum(lambda e: np.exp(-e / 5.0), range=(1.0, 40.0))
    background = gaplimit.spectrum(lambda e: 1.0 + 0.0 * e, range=(1.0, 40.0))
    want = brute_force(10.0, 30, 4, False, lambda u: signal.cdf(background.quantile(u)))
    s = gaplimit.sensitivity(gaplimit.Background(10.0, spectrum=lambda e: 1.0 + 0.0 * e),
                             spectrum=lambda e: np.exp(-e / 5.0), range=(1.0, 40.0),
                             experiments=30, seed=4, limits=True)
    np.testing.assert_array_equal(s.limits, want)


def test_results_do_not_depend_on_threads():
    runs = [gaplimit.sensitivity(gaplimit.Background(15.0), experiments=80, seed=3, threads=t,
                                 limits=True) for t in (1, 3, 8)]
    for s in runs[1:]:
        np.testing.assert_array_equal(s.limits, runs[0].limits)
        np.testing.assert_array_equal(s.quantiles, runs[0].quantiles)
    assert gaplimit.sensitivity(gaplimit.Background(15.0), experiments=80, seed=3).limits is None


def test_no_background_gives_the_empty_limit_everywhere():
    s = gaplimit.sensitivity(gaplimit.Background(0.0), experiments=5)
    np.testing.assert_allclose(s.quantiles, math.log(10.0), rtol=1e-15)


@pytest.mark.parametrize("kwargs, message", [
    (dict(background=gaplimit.Background(-2.0)), "-2"),
    (dict(background=gaplimit.Background(float("inf"))), "inf"),
    (dict(background=gaplimit.Background(5.0), experiments=0), "experiments"),
    (dict(background=gaplimit.Background(5.0), seed=-1), "seed"),
    (dict(background=gaplimit.Background(5.0), cl=0.5), "0.5"),
    (dict(background=gaplimit.Background(5.0, fractions=[0.1])), "fractions"),
    (dict(background=5.0), "Background"),
], ids=["negative", "infinite", "no-experiments", "negative-seed", "cl", "fractions", "number"])
def test_errors(kwargs, message):
    background = kwargs.pop("background")
    with pytest.raises(ValueError) as info:
        gaplimit.sensitivity(background, **kwargs)
    assert message.lower() in str(info.value).lower()


def test_repr():
    s = gaplimit.sensitivity(gaplimit.Background(5.0), experiments=20)
    text = repr(s)
    assert text.startswith("gaplimit.Sensitivity(experiments=20, median=")
    assert "unknown background 5" in text
