#!/bin/sh
# The coverage suite of docs/coverage.md: runs gaplimit-coverage over the
# tables in data/ and appends every case to one CSV file, then draws the plot.
#   tools/coverage/run_coverage.sh [build dir] [CSV file] [experiments per mu]
set -eu
build=${1:-build}
csv=${2:-$build/coverage.csv}
n=${3:-20000}
exe=$build/tablegen/gaplimit-coverage
[ -x "$exe" ] || { echo "run_coverage.sh: $exe is not built" >&2; exit 1; }
: > "$csv"
all=1,2,3,5,8,12,20,35,54,60,100,200,500
few=2,5,12,35,100,500
run() { "$exe" --data data -n "$n" --csv "$csv" -q "$@"; }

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
