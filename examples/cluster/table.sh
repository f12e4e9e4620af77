#!/usr/bin/env bash
# One table of gaplimit-tables as a Slurm array job. Each array task computes
# one shard of the table's records into a work directory that every node sees;
# a last job, which starts when every task has succeeded, writes the file
# (byte for byte the file of a run on one machine) and its manifest entry.
#
#   examples/cluster/table.sh        # on the login node, from the source tree
#
# Any setting below may also be given in the environment (TABLE=ymintable ...).
# A task that failed or was cut off can be submitted again alone
# (sbatch --array=<its index> ... or this script again): finished records are
# kept and never computed twice.

# ---- what you change ---------------------------------------------------------
TABLE=${TABLE:-cltable}          # the table: gaplimit-tables --help lists them
SHARDS=${SHARDS:-20}             # array tasks, one shard of the records each
THREADS=${THREADS:-8}            # cores per task
SCALE=${SCALE:-1}                # statistics: 1 the default, 10 ten times as many
TIME=${TIME:-04:00:00}           # wall-time limit of one task
PARTITION=${PARTITION:-}         # empty: the cluster's default partition
ACCOUNT=${ACCOUNT:-}             # empty: your default account
GENERATOR=${GENERATOR:-build/tablegen/gaplimit-tables}
DATA=${DATA:-data}               # the file and manifest.json go here
WORK=${WORK:-build-tablegen-work}  # records, on a file system every node sees
# ------------------------------------------------------------------------------
set -euo pipefail

die() {
  echo "table.sh: $*" >&2
  exit 2
}
whole_number() { [[ $1 =~ ^[0-9]+$ ]] && ((10#$1 > 0)); }

step=${1:-submit}
common=("$TABLE" --scale "$SCALE" -j "$THREADS" -q --data "$DATA" --work "$WORK")

case "$step" in
  submit)
    whole_number "$SHARDS" || die "SHARDS must be a whole number above 0, not '$SHARDS'"
    whole_number "$THREADS" || die "THREADS must be a whole number above 0, not '$THREADS'"
    [ -x "$GENERATOR" ] || die "no generator at $GENERATOR (build it first, or set GENERATOR)"
    "$GENERATOR" --help | awk '/^Subcommands:/ { on = 1; next } on { print $1 }' |
      grep -vxE 'all|check|accuracy' | grep -qxF -- "$TABLE" ||
      die "no table '$TABLE' ($GENERATOR --help lists them)"
    # The tasks run elsewhere and later: absolute paths, passed in the environment.
    GENERATOR=$(realpath "$GENERATOR")
    mkdir -p "$DATA" "$WORK/logs"
    DATA=$(realpath "$DATA")
    WORK=$(realpath "$WORK")
    export TABLE SHARDS THREADS SCALE GENERATOR DATA WORK
    options=(--parsable --export=ALL --job-name="gaplimit-$TABLE" --cpus-per-task="$THREADS"
             --time="$TIME")
    [ -n "$PARTITION" ] && options+=(--partition="$PARTITION")
    [ -n "$ACCOUNT" ] && options+=(--account="$ACCOUNT")
    script=$(realpath "$0")
    shards=$(sbatch "${options[@]}" --array="0-$((10#$SHARDS - 1))" \
      --output="$WORK/logs/%x-%A_%a.out" "$script" shard)
    shards=${shards%%;*}
    # Cancelled, rather than left waiting, when a task fails.
    file=$(sbatch "${options[@]}" --dependency="afterok:$shards" --kill-on-invalid-dep=yes \
      --output="$WORK/logs/%x-%j.out" "$script" file)
    file=${file%%;*}
    echo "submitted $TABLE: array job $shards ($SHARDS shards), file job $file; logs in $WORK/logs"
    ;;
  shard)
    exec "$GENERATOR" "${common[@]}" --shard "$SLURM_ARRAY_TASK_ID/$SHARDS"
    ;;
  file)
    exec "$GENERATOR" "${common[@]}"
    ;;
  *)
    die "unknown step '$step' (submit, shard or file)"
    ;;
esac
