"""gaplimit.combine and combined_limit: positions worked out by hand, the
limit of the C++ API on them, weight 0, known backgrounds, refusals."""

import numpy as np
import pytest

import gaplimit
from conftest import api_limits


def test_two_data_sets_by_hand():
    # A weighs 3 and takes [0, 0.75]; B weighs 1 and takes [0.75, 1].
    c = gaplimit.combine([[0.5, 0.2], [0.4]], [3, 1], names=["A", "B"])
    np.testing.assert_allclose(c.positions, [0.15, 0.375, 0.85], rtol=0, atol=1e-15)
    assert list(c.data_set) == [0, 0, 1]
    assert list(c.event) == [1, 0, 0]
    assert list(c.offsets) == [0, 0.75] and list(c.widths) == [0.75, 0.25]
    assert c.total_weight == 4 and c.background is None and c.dropped == []
    assert c.locate(0.85) == (1, pytest.approx(0.4, abs=1e-15))

    l = gaplimit.combined_limit([[0.5, 0.2], [0.4]], [3, 1])
    mu, status, _, _ = api_limits([(0.9, 1, 0.0, c.positions, None)])[0]
    assert l.limit.mu == mu and l.limit.status == status
    assert l.per_unit == mu / 4
    # The order given is the order on the axis.
    r = gaplimit.combine([[0.4], [0.5, 0.2]], [1, 3])
    np.testing.assert_allclose(r.positions, [0.1, 0.4, 0.625], rtol=0, atol=1e-15)


def test_weight_zero_and_known_backgrounds():
    bg = [gaplimit.Background(1.0, fractions=[0.3, 0.1]), gaplimit.Background(4.0, fractions=[0.5]),
          None]
    # Positions [0.5, 0.2] with background fractions [0.3, 0.1]: sorted, A's
    # events go to 0.15 (0.1 of its background) and 0.375 (0.3).
    c = gaplimit.combine([[0.5, 0.2], [0.4], [0.3, 0.6]], [3, 1, 0], backgrounds=bg,
                         names=["A", "B", "off"])
    assert c.dropped == [2]
    assert c.notes == ['data set 2 ("off"): weight 0, it takes no part (2 events left out)']
    b = c.background
    assert isinstance(b, gaplimit.Background) and b.expected == 5.0
    np.testing.assert_allclose(b.fractions, [0.1 / 5, 0.3 / 5, (1 + 4 * 0.5) / 5], atol=1e-15)
    l = gaplimit.combined_limit([[0.5, 0.2], [0.4], [0.3, 0.6]], [3, 1, 0], backgrounds=bg)
    mu, _, _, _ = api_limits([(0.9, 1, 5.0, c.positions, b.fractions)])[0]
    assert l.limit.mu == mu


@pytest.mark.parametrize("args, kwargs, message", [
    (([[0.2], [0.4]], [1, -2]), {"names": ["A", "B"]}, 'data_sets[1] ("B"): weight = -2'),
    (([[0.2], [1.4]], [1, 2]), {}, "data_sets[1]: positions[0] = 1.4 is outside [0, 1]"),
    (([[0.2], [0.4]], [1]), {}, "2 data sets of positions but 1 weights"),
    (([[0.2], [0.4]], [0, 0]), {}, "every weight is 0"),
    (([[0.2], [0.4]], [1, 1]), {"backgrounds": [gaplimit.Background(1.0, fractions=[0.1]), None]},
     "no background given"),
    (([[0.2], [0.4]], [1, 1]), {"backgrounds": [gaplimit.Background(1.0), None]},
     "backgrounds[0] must be None or gaplimit.Background"),
    (("0.2", [1]), {}, "positions must be a list of arrays"),
])
def test_refusals(args, kwargs, message):
    with pytest.raises(ValueError) as e:
        gaplimit.combine(*args, **kwargs)
    assert message in str(e.value)
