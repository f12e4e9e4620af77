#!/usr/bin/env bash
# A sensitivity scan as a Slurm array job: for every signal spectrum (one per
# mass, say), the expected sensitivity from background-only pseudo-experiments,
# each point's experiments split over SHARDS array tasks. A last job, which
# starts when every task has succeeded, merges each point's shards (the same
# numbers, to the bit, as one run on one machine) and writes
# OUT/<spectrum name>.json, OUT/<spectrum name>.txt and the table OUT/scan.txt.
#
#   examples/cluster/sensitivity.sh      # on the login node
#
# Any setting below may also be given in the environment, except SPECTRA.
# The array has (spectra) x SHARDS tasks: keep it below the cluster's
# MaxArraySize (scontrol show config | grep MaxArraySize; often 1001).

# ---- what you change ---------------------------------------------------------
SPECTRA=(spectra/*.csv)              # signal spectra, one per scan point
SPECTRA_LIST=${SPECTRA_LIST:-}       # or a file naming them, one per line
RANGE=${RANGE:-}                     # energy range LO,HI; empty: the spectra's
EFFICIENCY=${EFFICIENCY:-}           # efficiency file; empty: none
MU_BACKGROUND=${MU_BACKGROUND:-20}   # expected background events in the range
BACKGROUND_SPECTRUM=${BACKGROUND_SPECTRUM:-}  # empty: shaped like the signal
EXPERIMENTS=${EXPERIMENTS:-100000}   # pseudo-experiments per point
SEED=${SEED:-0}
CL=${CL:-0.9}
SHARDS=${SHARDS:-20}                 # array tasks per point
THREADS=${THREADS:-8}                # cores per task
TIME=${TIME:-04:00:00}               # wall-time limit of one task
PARTITION=${PARTITION:-}             # empty: the cluster's default partition
ACCOUNT=${ACCOUNT:-}                 # empty: your default account
GAPLIMIT=${GAPLIMIT:-build/driver/gaplimit}
OUT=${OUT:-sensitivity-scan}         # on a file system every node sees
# ------------------------------------------------------------------------------
set -euo pipefail

die() {
  echo "sensitivity.sh: $*" >&2
  exit 2
}
whole_number() { [[ $1 =~ ^[0-9]+$ ]] && ((10#$1 > 0)); }

# The options of every point but its spectrum.
common=(--mu-background "$MU_BACKGROUND" --experiments "$EXPERIMENTS" --seed "$SEED" --cl "$CL")
[ -n "$RANGE" ] && common+=(--range "$RANGE")
[ -n "$EFFICIENCY" ] && common+=(--efficiency "$EFFICIENCY")
[ -n "$BACKGROUND_SPECTRUM" ] && common+=(--background-spectrum "$BACKGROUND_SPECTRUM")

# Point p's spectrum: line p + 1 of OUT/points.txt, written at submission.
spectrum_of() { sed -n "$(($1 + 1))p" "$OUT/points.txt"; }
name_of() { basename "${1%.*}"; }

step=${1:-submit}
case "$step" in
  submit)
    whole_number "$SHARDS" || die "SHARDS must be a whole number above 0, not '$SHARDS'"
    whole_number "$THREADS" || die "THREADS must be a whole number above 0, not '$THREADS'"
    [ -x "$GAPLIMIT" ] || die "no program at $GAPLIMIT (build it first, or set GAPLIMIT)"
    if [ -n "$SPECTRA_LIST" ]; then
      mapfile -t SPECTRA <"$SPECTRA_LIST"
    fi
    [ "${#SPECTRA[@]}" -gt 0 ] && [ -f "${SPECTRA[0]}" ] || die "no spectra (set SPECTRA or SPECTRA_LIST)"
    mkdir -p "$OUT/logs"
    OUT=$(realpath "$OUT")
    GAPLIMIT=$(realpath "$GAPLIMIT")
    # The tasks run elsewhere and later: absolute paths.
    for f in EFFICIENCY BACKGROUND_SPECTRUM; do
      [ -n "${!f}" ] && printf -v "$f" '%s' "$(realpath "${!f}")"
    done
    : >"$OUT/points.txt"
    declare -A seen=()
    for s in "${SPECTRA[@]}"; do
      [ -f "$s" ] || die "no spectrum file $s"
      name=$(name_of "$s")
      [ -z "${seen[$name]:-}" ] || die "two spectra named $name: the results are named after them"
      seen[$name]=1
      realpath "$s" >>"$OUT/points.txt"
    done
    export RANGE EFFICIENCY MU_BACKGROUND BACKGROUND_SPECTRUM EXPERIMENTS SEED CL SHARDS THREADS
    export GAPLIMIT OUT
    points=${#SPECTRA[@]}
    options=(--parsable --export=ALL --job-name=gaplimit-sensitivity --cpus-per-task="$THREADS"
             --time="$TIME")
    [ -n "$PARTITION" ] && options+=(--partition="$PARTITION")
    [ -n "$ACCOUNT" ] && options+=(--account="$ACCOUNT")
    script=$(realpath "$0")
    tasks=$(sbatch "${options[@]}" --array="0-$((points * 10#$SHARDS - 1))" \
      --output="$OUT/logs/%x-%A_%a.out" "$script" shard)
    tasks=${tasks%%;*}
    merge=$(sbatch "${options[@]}" --dependency="afterok:$tasks" --kill-on-invalid-dep=yes \
      --output="$OUT/logs/%x-%j.out" "$script" merge)
    merge=${merge%%;*}
    echo "submitted $points points: array job $tasks ($((points * 10#$SHARDS)) tasks), merge job $merge; results in $OUT"
    ;;
  shard)
    point=$((SLURM_ARRAY_TASK_ID / SHARDS))
    shard=$((SLURM_ARRAY_TASK_ID % SHARDS))
    spectrum=$(spectrum_of "$point")
    mkdir -p "$OUT/shards/$(name_of "$spectrum")"
    exec "$GAPLIMIT" sensitivity --spectrum "$spectrum" "${common[@]}" --threads "$THREADS" \
      --shard "$shard/$SHARDS" --limits "$OUT/shards/$(name_of "$spectrum")/$shard.txt"
    ;;
  merge)
    export LC_ALL=C
    printf '%-24s %12s %12s %12s %12s %12s\n' "# spectrum" "-2 sigma" "-1 sigma" median \
      "+1 sigma" "+2 sigma" >"$OUT/scan.txt"
    while IFS= read -r spectrum; do
      name=$(name_of "$spectrum")
      files=()
      for ((i = 0; i < SHARDS; i++)); do files+=("$OUT/shards/$name/$i.txt"); done
      "$GAPLIMIT" sensitivity-merge --json "${files[@]}" >"$OUT/$name.json"
      "$GAPLIMIT" sensitivity-merge "${files[@]}" >"$OUT/$name.txt"
      read -ra q < <(sed -E 's/.*"quantiles": \[([^]]*)\].*/\1/; s/,/ /g' "$OUT/$name.json")
      printf '%-24s %12.6g %12.6g %12.6g %12.6g %12.6g\n' "$name" "${q[@]}" >>"$OUT/scan.txt"
    done <"$OUT/points.txt"
    cat "$OUT/scan.txt"
    ;;
  *)
    die "unknown step '$step' (submit, shard or merge)"
    ;;
esac
