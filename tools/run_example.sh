#!/usr/bin/env bash
# Runs the batch job on examples/ULinput in run/, with the seven tables from
# data/ and an empty ULoutput, and prints ULoutput.
# Usage: tools/run_example.sh <path-to-gaplimit>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <path-to-gaplimit>" >&2
  exit 2
fi
exe=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)

tables=(CMaxf.txt CMaxfLow.txt CMaxflowNew.txt y_vs_CLf.txt CLtable.txt CLtableNew.txt ymintable.txt)
missing=()
for t in "${tables[@]}"; do
  [ -f "$root/data/$t" ] || missing+=("$t")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "run_example: data/ lacks ${missing[*]}: the limits need all seven tables," \
    "which the table generator writes (build/tablegen/gaplimit-tables)" >&2
  exit 1
fi

rm -rf "$root/run"
mkdir -p "$root/run"
for t in "${tables[@]}"; do cp "$root/data/$t" "$root/run/"; done
cp "$root/examples/ULinput" "$root/run/ULinput"
: >"$root/run/ULoutput"
(cd "$root/run" && "$exe")
cat "$root/run/ULoutput"
