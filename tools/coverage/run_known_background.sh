#!/bin/sh
# The known-background suite of docs/coverage.md: CL 0.9 and 0.95, muB 5 and
# 20, falling and peaked shapes, signal mu 2, 5, 12, 35 and 100, each for
# UpperLim's root path and for the covering limit of the public API, on the
# same pseudo-experiments. Each point is appended to the CSV file as soon as it
# is done; a second run skips the points the file holds, so an interrupted run
# resumes. Then the plot docs/coverage_known_background.png.
#   tools/coverage/run_known_background.sh [build dir] [CSV file] [experiments] [threads]
set -eu
build=${1:-build}
csv=${2:-docs/coverage_known_background.csv}
n=${3:-100000}
threads=${4:-6}
exe=$build/coverage/gaplimit-coverage
[ -x "$exe" ] || { echo "run_known_background.sh: $exe is not built" >&2; exit 1; }
for cl in 0.9 0.95; do
  for muB in 5 20; do
    for shape in falling peak; do
      for path in upperlim covering; do
        echo "== CL $cl, muB $muB, $shape, $path"
        "$exe" --data data -n "$n" -j "$threads" --csv "$csv" --resume -q --cl "$cl" \
          --mu 2,5,12,35,100 --background known --shape "$shape" --mu-background "$muB" \
          --path "$path"
      done
    done
  done
done
/usr/bin/python3 "$(dirname "$0")/plot_known_background.py" "$csv" docs/coverage_known_background.png
