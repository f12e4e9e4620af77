#!/bin/sh
# Regenerates every table from scratch into a scratch directory with
# `gaplimit-tables all` and compares each file with cmp against a reference
# directory (data/ by default). Prints the wall time and core-seconds of each
# table and of the whole run, from the scratch manifest.
#
#   tools/tablegen/regenerate.sh [-j THREADS] [-o SCRATCH] [-r REFERENCE] [-s SCALE] [-b BINARY]
#
# At the default scale the files must equal data/ byte for byte. A trial
# (-s 1e-4, say) cannot match data/: run it twice with different -j and the
# first run's directory as the second's reference (-r SCRATCH1/data).
# The scratch directory is emptied first (records too), so nothing is reused.
set -eu

threads=$(nproc)
scratch=/tmp/gaplimit-regenerate
reference=data
scale=1
binary=build/tablegen/gaplimit-tables
while getopts j:o:r:s:b: option; do
  case $option in
    j) threads=$OPTARG ;;
    o) scratch=$OPTARG ;;
    r) reference=$OPTARG ;;
    s) scale=$OPTARG ;;
    b) binary=$OPTARG ;;
    *) echo "usage: $0 [-j THREADS] [-o SCRATCH] [-r REFERENCE] [-s SCALE] [-b BINARY]" >&2; exit 2 ;;
  esac
done
[ -x "$binary" ] || { echo "$0: no generator at $binary (build it first)" >&2; exit 2; }
[ -d "$reference" ] || { echo "$0: no reference directory $reference" >&2; exit 2; }
case $scratch in
  ""|/) echo "$0: refusing scratch directory '$scratch'" >&2; exit 2 ;;
esac

rm -rf -- "$scratch/data" "$scratch/work"
mkdir -p -- "$scratch"
echo "regenerating into $scratch on $threads threads (scale $scale), load: $(uptime)"
if ! "$binary" all -j "$threads" --scale "$scale" --data "$scratch/data" --work "$scratch/work" \
  > "$scratch/log.txt" 2> "$scratch/progress.txt"; then
  tail -n 5 "$scratch/progress.txt" >&2
  echo "$0: the generator failed; its log is $scratch/log.txt" >&2
  exit 1
fi
grep -v '^  ' "$scratch/log.txt" || true

python3 - "$scratch/data/manifest.json" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
print(f"{'file':<16} {'wall s':>8} {'core-s':>8}")
for name, entry in sorted(m["files"].items()):
    run = entry.get("last_run", {})
    print(f"{name:<16} {run.get('seconds', 0):>8} {run.get('core_seconds', 0):>8}")
r = m.get("regeneration", {})
print(f"{'all':<16} {r.get('seconds', 0):>8} {r.get('core_seconds', 0):>8}  ({r.get('threads')} threads)")
EOF

status=0
for file in CLtableNew.txt CLtable.txt ymintable.txt y_vs_CLf.txt CMaxflowNew.txt CMaxfLow.txt CMaxf.txt; do
  if cmp -- "$scratch/data/$file" "$reference/$file"; then
    echo "identical  $file"
  else
    echo "DIFFERENT  $file"
    status=1
  fi
done
exit $status
