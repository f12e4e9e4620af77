"""The law of the largest gap in examples/power/power.py against the
alternating sum in 50-digit arithmetic, and its limits against closed forms."""

import importlib.util
import math
from pathlib import Path

import mpmath
import numpy as np
import pytest

_spec = importlib.util.spec_from_file_location(
    "power", Path(__file__).resolve().parents[2] / "examples" / "power" / "power.py")
power = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(power)


def reference(x, mu):
    with mpmath.workdps(50):
        x, mu = mpmath.mpf(x), mpmath.mpf(mu)
        return float(sum(mpmath.exp(-k * x) * (k * x - mu) ** k / mpmath.factorial(k)
                         * (1 + k / (mu - k * x)) for k in range(int(mpmath.floor(mu / x)) + 1)
                         if k * x != mu))


@pytest.mark.parametrize("x,mu", [(1.5, 8), (2.1, 30), (3.3, 3.4), (0.3, 60), (0.9, 100), (5, 500)])
def test_max_gap_cdf(x, mu):
    assert power.max_gap_cdf(x, mu) == pytest.approx(reference(x, mu), rel=1e-9, abs=1e-15)


def test_limits():
    # No event: the whole range is the gap, 1 - exp(-mu) = CL.
    assert power.max_gap_limit(np.empty(0)) == pytest.approx(math.log(10), rel=1e-12)
    # One event in the middle: both gaps are mu/2, and C0 = 1 - e^(-mu/2) (1 + mu/2).
    mu = power.max_gap_limit(np.array([0.5]))
    assert 1 - math.exp(-mu / 2) * (1 + mu / 2) == pytest.approx(power.CL, abs=1e-10)
    assert power.poisson_limit(0) == pytest.approx(math.log(10), rel=1e-12)
    assert power.poisson_limit(3) == pytest.approx(6.680783068, rel=1e-9)
