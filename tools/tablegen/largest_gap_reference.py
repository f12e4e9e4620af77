#!/usr/bin/python3
"""Reference values of the largest-gap law C_0(x, mu) at 40 digits.

C_0(x, mu) = sum_{k=0}^{floor(mu/x)} (k x - mu)^k e^{-k x} / k! (1 + k/(mu - k x)),
a term with k x = mu counting 0. The sum alternates and cancels heavily for
large mu/x, which is what the double-precision code must survive.

Writes tests/tablegen/fixtures/largest_gap_reference.txt: x, mu, C_0.
"""
import os

import mpmath as mp

mp.mp.dps = 40


def c0(x, mu):
    x = mp.mpf(x)
    mu = mp.mpf(mu)
    total = mp.mpf(0)
    for k in range(int(mp.floor(mu / x)) + 1):
        rest = mu - k * x
        if k > 0 and rest == 0:
            continue
        total += (k * x - mu) ** k * mp.exp(-k * x) / mp.factorial(k) * (1 + k / rest)
    return total


# Exactly representable inputs: multiples of 1/64.
CASES = [(1.0, 2.0), (2.5, 5.0), (3.0, 10.0), (0.5, 1.0), (0.75, 3.0), (1.5, 8.0),
         (2.0, 20.0), (3.25, 30.0), (4.0, 54.59375), (2.5, 54.59375), (1.25, 54.59375),
         (6.0, 54.59375), (10.0, 54.59375), (0.984375, 1.0), (11.5, 12.1875)]

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "..", "tests", "tablegen", "fixtures",
                       "largest_gap_reference.txt")
    with open(out, "w") as f:
        f.write("# x mu C_0(x, mu): tools/tablegen/largest_gap_reference.py, mpmath 40 digits\n")
        for x, mu in CASES:
            f.write(f"{x!r} {mu!r} {mp.nstr(c0(x, mu), 20)}\n")
