"""Reads the command line's --json and --csv of one curve with
gaplimit.dm.read_exclusion and checks them against gaplimit.dm.exclusion of
the same inputs (exclusion_files_test.cmake runs it)."""

import sys

import numpy as np

from gaplimit import dm

events_path, json_path, csv_path = sys.argv[1:]
events = np.loadtxt(events_path, ndmin=1)
c = dm.exclusion(events, target="NaI", exposure=2000, range=(2, 50),
                 masses=dm.log_masses(8, 400, 5), energy_scale="ee",
                 quenching={"Na": 0.3, "I": 0.09}, halo={"v0": 238}, cl=0.95, experiments=30,
                 mu_background=4, seed=3, threads=2)
for path in (json_path, csv_path):
    back = dm.read_exclusion(path)
    for field in ("mass", "sigma", "mu", "events_per_cm2", "interval_lower", "interval_upper",
                  "interval_events", "status", "root_path_differs", "root_path_mu",
                  "several_roots", "expected"):
        np.testing.assert_array_equal(getattr(back, field), getattr(c, field),
                                      err_msg=f"{path}: {field}")
    assert back.reason == c.reason, path
# Python writes the program's CSV, with the columns of older files first and
# in their places, so that scripts reading them by position still work.
with open(csv_path, encoding="utf-8") as f:
    program_csv = f.read()
header = program_csv.split("\n", 1)[0].split(",")
assert header[:12] == ["mass_GeV", "sigma_limit_cm2", "mu_limit", "events_per_cm2",
                       "interval_lower_keV", "interval_upper_keV", "interval_events",
                       "expected_minus2_cm2", "expected_minus1_cm2", "expected_median_cm2",
                       "expected_plus1_cm2", "expected_plus2_cm2"], header
assert header[-1] == "reason", header
ours = c.to_csv().splitlines()
theirs = program_csv.splitlines()
assert ours[0] == theirs[0], (ours[0], theirs[0])
assert len(ours) == len(theirs), (len(ours), len(theirs))
for a, b in zip(ours[1:], theirs[1:]):  # the same values, column by column
    for x, y in zip(a.split(","), b.split(",")):
        assert x == y or float(x) == float(y), (a, b)
j = dm.read_exclusion(json_path)
assert (j.target, j.exposure, j.range, j.energy_scale, j.quenching, j.cl, j.experiments,
        j.seed, j.mu_background) == ("NaI", 2000, (2, 50), "ee", "Na:0.3,I:0.09", 0.95, 30, 3,
                                     4), vars(j)
assert j.halo["v0_km_s"] == 238 and j.halo == c.halo, (j.halo, c.halo)
print("same curve")
