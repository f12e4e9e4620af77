#!/usr/bin/python3
"""Checks the columns f >= 1/2 of ymintable.txt against Slepian's closed form.

With S(s) = B(s + 1) - B(s) and T = (1 - f)/f <= 1 (Slepian 1961),
  P(max over [0, T] of S < a) = Phi2(a, a; 1 - T) - a T phi(a) Phi(a sqrt(T/(2 - T)))
                                - sqrt(T (2 - T))/(2 pi) exp(-a^2/(2 - T)),
and C_inf(y, f) is its value at a = -y. Phi2(a, a; rho) = Phi(a)^2 +
int_0^rho phi2(a, a; r) dr, integrated in r = sin(theta) (smooth) by
Gauss-Legendre and checked against scipy's bivariate normal.

The file is read independently of the C++ code: header F9.5 F9.5 I5 I5 I5 I9,
then nf columns of nz values in F9.6, ten to a line.

Usage: check_ymintable.py [data/ymintable.txt]
"""
import math
import sys

import numpy as np
from scipy.stats import multivariate_normal, norm


def read_table(path):
    with open(path) as f:
        lines = f.read().splitlines()
    head = lines[0]
    zlo, zhi = float(np.float32(head[0:9])), float(np.float32(head[9:18]))
    nf, nz = int(head[23:28]), int(head[28:33])
    per_column = (nz + 9) // 10
    columns = []
    for i in range(nf):
        values = []
        for line in lines[1 + i * per_column:1 + (i + 1) * per_column]:
            values += [float(np.float32(line[9 * j:9 * j + 9])) for j in range(len(line) // 9)]
        columns.append(np.array(values[:nz]))
    return zlo, zhi, nf, nz, columns


NODES, WEIGHTS = np.polynomial.legendre.leggauss(64)


def phi2_equal(a, rho):
    """Phi2(a, a; rho) for an array a."""
    top = math.asin(rho)
    theta = 0.5 * top * (NODES + 1.0)
    w = 0.5 * top * WEIGHTS
    s = np.sin(theta)
    integral = (np.exp(-np.outer(a * a, 1.0 / (1.0 + s))) * w).sum(axis=1) / (2 * math.pi)
    return norm.cdf(a) ** 2 + integral


def slepian(a, t):
    return (phi2_equal(a, 1.0 - t) - a * t * norm.pdf(a) * norm.cdf(a * math.sqrt(t / (2 - t)))
            - math.sqrt(t * (2 - t)) / (2 * math.pi) * np.exp(-a * a / (2 - t)))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/ymintable.txt"
    for a, rho in [(0.3, 0.2), (-1.1, 0.75), (1.7, 0.0)]:
        ref = multivariate_normal(mean=[0, 0], cov=[[1, rho], [rho, 1]]).cdf([a, a])
        assert abs(phi2_equal(np.array([a]), rho)[0] - ref) < 1e-7, (a, rho)
    assert abs(slepian(np.array([0.0]), 1.0)[0] - 0.0908451) < 5e-8
    assert abs(slepian(np.array([1.0]), 1.0)[0] - 0.4457304) < 5e-8
    zlo, zhi, nf, nz, columns = read_table(path)
    dz = (zhi - zlo) / nz
    z = zlo + dz * np.arange(1, nz + 1)
    worst = 0.0
    print(f"{path}: zlo {zlo}, zhi {zhi}, nf {nf}, nz {nz}")
    for i in range(nf // 2, nf + 1):
        f = i / nf
        lf = math.log(f)
        y = (z + 1.7 * lf) / (1 - 0.3 * lf)
        exact = slepian(-y, (1 - f) / f)
        err = np.abs(columns[i - 1] - exact)
        k = int(err.argmax())
        worst = max(worst, err[k])
        print(f"  f = {f:.2f}: largest difference {err[k]:.2e} at y = {y[k]:+.3f} "
              f"(table {columns[i - 1][k]:.6f}, exact {exact[k]:.6f})")
    print(f"worst over f >= 0.5: {worst:.2e}")


if __name__ == "__main__":
    main()
