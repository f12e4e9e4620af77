"""gaplimit.dm.Detector and gaplimit.dm.exclusion(detectors=[...]): one
detector is its own curve, two give the generic combination of their
fractions, a detector without signal drops out, refusals name the detector."""

import numpy as np
import pytest

import gaplimit
from gaplimit import dm

GE = dict(target="Ge", exposure=100, range=(1, 30), mu_background=4,
          background_spectrum=(np.array([1.0, 30.0]), np.array([1.0, 1.0])))
GE_EVENTS = [1.1, 1.3, 1.2, 2.0, 5.5]
XE_EVENTS = [2.4, 3.1, 11.5, 6.2, 19.7, 33.0, 47.2]


def detectors():
    return [dm.Detector(GE_EVENTS, name="Ge", **GE),
            dm.Detector(XE_EVENTS, target="Xe", exposure="1 t yr", range=(2, 50))]


def test_one_detector_is_its_own_curve():
    c = dm.exclusion(detectors=detectors()[:1], masses=[4, 20, 200], experiments=30, seed=5,
                     detector_bands=True)
    alone = dm.exclusion(GE_EVENTS, masses=[4, 20, 200], experiments=30, seed=5, **GE)
    for curve in (c.combined, c.detectors[0]):
        np.testing.assert_array_equal(curve.sigma, alone.sigma)
        np.testing.assert_array_equal(curve.expected, alone.expected)
    assert c.names == ["Ge"] and c.detectors[0].name == "Ge"


def test_two_detectors_are_the_combination_of_their_fractions():
    masses = [3, 30, 300]
    c = dm.exclusion(detectors=detectors(), masses=masses, experiments=10)
    for i, m in enumerate(masses):
        positions, weights = [], []
        for d in detectors():
            e, v, total = dm.expected_spectrum(d.target, m, range=d.range, exposure=d.exposure)
            if e is None:  # no signal: weight 0
                positions.append(np.zeros(d.energies.size))
                weights.append(0.0)
                continue
            positions.append(gaplimit.spectrum((e, v)).fractions(np.sort(d.energies)))
            weights.append(total)
        want = gaplimit.combined_limit(positions, weights)
        assert c.combined.sigma[i] == pytest.approx(want.per_unit, rel=1e-12)
        assert c.combined.events_per_cm2[i] == pytest.approx(sum(weights), rel=1e-12)
    # At 3 GeV xenon expects nothing and drops out.
    assert c.combined.dropped[0] == ["Xe"] and c.combined.dropped[1] == []
    assert "no signal expected" in c.combined.notes[0][0]
    assert np.isinf(c.detectors[1].sigma[0])
    assert list(c.combined.interval_lower_detector[:1]) == [0]
    assert c.combined.expected is not None and c.detectors[0].expected is None


@pytest.mark.parametrize("change, message", [
    (lambda ds: ds.append(dm.Detector([1.0], target="Xe", exposure=-1, range=(0, 2), name="bad")),
     'detectors[2] ("bad"): exposure -1'),
    (lambda ds: ds.append("Xe"), "detectors[2]: need a gaplimit.dm.Detector"),
])
def test_refusals_name_the_detector(change, message):
    ds = detectors()
    change(ds)
    with pytest.raises(ValueError) as e:
        dm.exclusion(detectors=ds, masses=[10], experiments=2)
    assert message in str(e.value)


def test_refusals_of_the_call():
    with pytest.raises(ValueError, match='detectors\\[0\\] \\("Ge"\\): mu_background 4'):
        dm.exclusion(detectors=detectors(), masses=[10])  # no experiments for the background
    with pytest.raises(ValueError, match="each Detector holds its own energies, target"):
        dm.exclusion(XE_EVENTS, detectors=detectors(), target="Xe")
    # Bands of no background at all: refused, as with one detector.
    bare = [dm.Detector(XE_EVENTS, target="Xe", exposure="1 t yr", range=(2, 50))]
    with pytest.raises(ValueError, match="experiments = 3: the pseudo-experiments need"):
        dm.exclusion(detectors=bare, masses=[10], experiments=3)
    with pytest.raises(ValueError, match="ifmin = 1.5"):
        dm.exclusion(detectors=detectors(), masses=[10], ifmin=1.5)
    with pytest.raises(TypeError, match="give the energies of one detector"):
        dm.exclusion(masses=[10])
