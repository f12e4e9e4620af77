#!/bin/sh
# Coverage of the public API's limit (the largest total not excluded, path
# "covering") beside UpperLim's (path "upperlim") on the same
# pseudo-experiments, at the points where the two differ most: small mu,
# where fup crosses zero several times, and true totals near 54.5, where fup
# jumps. Each point is appended to the CSV file as it finishes; a second run
# skips the points the file holds. Then the known-background suite of
# run_known_background.sh on the public API's limit.
#   tools/coverage/run_limit_definition.sh [build dir] [CSV file] [experiments] [threads]
set -eu
build=${1:-build}
csv=${2:-docs/coverage_limit_definition.csv}
n=${3:-100000}
threads=${4:-6}
exe=$build/coverage/gaplimit-coverage
[ -x "$exe" ] || { echo "run_limit_definition.sh: $exe is not built" >&2; exit 1; }
run() { "$exe" --data data -n "$n" -j "$threads" --csv "$csv" --resume -q "$@"; }
signal=3,5,8,12,20,35,45,48,50,52,54,54.7,56,58,61,65,100
for path in covering upperlim; do
  for cl in 0.9 0.95; do
    echo "== signal only, CL $cl, Ifmin 1, $path"; run --cl $cl --ifmin 1 --mu $signal --path $path
  done
  echo "== signal only, CL 0.9, Ifmin 4, $path"; run --cl 0.9 --ifmin 4 --mu 5,12,35,50,54.7 --path $path
  echo "== unknown falling background of 10, CL 0.9, $path"
  run --cl 0.9 --mu 5,35,45 --background unknown --shape falling --mu-background 10 --path $path
done
for cl in 0.9 0.95; do
  for muB in 5 20; do
    for shape in falling peak; do
      echo "== known $shape background of $muB, CL $cl, covering"
      run --cl $cl --mu 2,5,12,35,100 --background known --shape $shape --mu-background $muB \
        --path covering
    done
  done
done
