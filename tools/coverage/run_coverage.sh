#!/bin/sh
# The coverage suite of docs/coverage.md: runs gaplimit-coverage over the
# tables in data/ and appends every case to one CSV file, then a scan of
# signal-only cases off the table grids to a second one, and draws the plots
# docs/coverage.png and docs/coverage_scan.png.
#   tools/coverage/run_coverage.sh [build dir] [CSV file] [experiments per mu]
set -eu
build=${1:-build}
csv=${2:-$build/coverage.csv}
n=${3:-20000}
exe=$build/coverage/gaplimit-coverage
[ -x "$exe" ] || { echo "run_coverage.sh: $exe is not built" >&2; exit 1; }
: > "$csv"
all=1,2,3,5,8,12,20,35,54,60,100,200,500
few=2,5,12,35,100,500
run() { "$exe" --data data -n "$n" -j "${COVERAGE_THREADS:-6}" --csv "$csv" -q "$@"; }

echo "== signal only, CL 0.9, Ifmin 1"; run --cl 0.9 --ifmin 1 --mu $all
echo "== signal only, CL 0.95, Ifmin 1"; run --cl 0.95 --ifmin 1 --mu $all
echo "== signal only, CL 0.9, Ifmin 4"; run --cl 0.9 --ifmin 4 --mu $few
echo "== signal only, CL 0.95, Ifmin 4"; run --cl 0.95 --ifmin 4 --mu $few
echo "== unknown falling background of 10 events, CL 0.9"
run --cl 0.9 --mu $few --background unknown --shape falling --mu-background 10
echo "== unknown peaked background of 10 events, CL 0.9"
run --cl 0.9 --mu $few --background unknown --shape peak --mu-background 10
echo "== known falling background of 5 events, CL 0.9"
run --cl 0.9 --mu $few --background known --shape falling --mu-background 5
echo "== known peaked background of 5 events, CL 0.9"
run --cl 0.9 --mu $few --background known --shape peak --mu-background 5
/usr/bin/python3 "$(dirname "$0")/plot_coverage.py" "$csv" docs/coverage.png

scan=${csv%.csv}_scan.csv
: > "$scan"
off=1.7,2.4,2.7,3.05,3.3,3.6,3.9,4.2,4.55,4.8,5.3,5.7,6.1,6.6,7.05,7.5,8.3,9.1,9.9,10.7,11.5,12.3
off=$off,13.7,15.2,17,19.5,23,27.5,31,38,44,49,52.5,54.3,54.51,54.7,55,56,57.5,58,60,63,65,72
off=$off,85,130,300,800,2500
for cl in 0.9 0.95; do
  echo "== scan off the grids, CL $cl"
  "$exe" --data data -n "$n" -j "${COVERAGE_THREADS:-6}" --csv "$scan" -q --cl $cl --mu $off
done
/usr/bin/python3 "$(dirname "$0")/plot_coverage.py" "$scan" docs/coverage_scan.png
