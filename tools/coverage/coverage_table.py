#!/usr/bin/python3
"""The CSV of gaplimit-coverage as a Markdown table, for docs/coverage.md.

    coverage_table.py coverage.csv

One row per case; "dev" is (coverage - CL) in standard errors at the nominal
rate, "flags" counts Iflag 64 (root finder failed), 256 (further roots) and
192 (the background alone is excluded: limit 0).
"""
import csv
import sys


def main(source):
    print("| CL | Ifmin | background | muB | mu | experiments | coverage | error | dev | "
          "Iflag 64 / 256 / 192 | mean limit |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    with open(source, newline="") as f:
        for r in csv.DictReader(f):
            background = r["background"] if r["background"] == "none" else \
                f'{r["background"]} {r["shape"]}'
            print(f'| {float(r["cl"]):g} | {r["ifmin"]} | {background} | '
                  f'{float(r["mu_background"]):g} | {float(r["mu"]):g} | {r["experiments"]} | '
                  f'{float(r["coverage"]):.5f} | {float(r["error"]):.5f} | '
                  f'{float(r["deviation"]):+.2f} | {r["root_failures"]} / {r["extra_roots"]} / '
                  f'{r["excluded_all"]} | {float(r["mean_limit"]):.3f} |')


if __name__ == "__main__":
    main(sys.argv[1])
