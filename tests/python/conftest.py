"""Helpers of the Python tests: the C++ API as an oracle, random cases."""

import os
import subprocess

import numpy as np
import pytest


def api_limits(cases):
    """Limits of the C++ API through tests/python/api_limits.cpp.

    cases: (cl, ifmin, expected_background, positions, background_fractions).
    Returns (mu, status, lower_index, upper_index) per case, or the message.
    """
    program = os.environ.get("GAPLIMIT_API_LIMITS")
    if not program:
        pytest.skip("GAPLIMIT_API_LIMITS is not set (run the tests through ctest)")
    lines = []
    for cl, ifmin, mub, x, fb in cases:
        values = [repr(float(v)) for v in x]
        if mub:
            values += [repr(float(v)) for v in fb]
        lines.append(f"{cl!r} {ifmin} {mub!r} {len(x)} " + " ".join(values))
    out = subprocess.run([program], input="\n".join(lines) + "\n", capture_output=True,
                         text=True, check=True).stdout.splitlines()
    results = []
    for line in out:
        if line.startswith("error "):
            results.append(line[6:])
        else:
            mu, status, lo, hi = line.split()
            results.append((float.fromhex(mu), int(status), int(lo), int(hi)))
    return results


def random_fractions(n, seed):
    return np.sort(np.random.default_rng(seed).random(n))
