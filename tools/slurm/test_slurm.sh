#!/usr/bin/env bash
# make test-slurm: the array jobs of examples/cluster/ on a real Slurm.
#
# Installs Debian's munge, slurmctld, slurmd and slurm-client when missing,
# starts munged, slurmctld and slurmd on this machine alone (loopback
# addresses, a slurm.conf and a munge key of their own in a temporary
# directory), submits examples/cluster/table.sh for one small table and
# examples/cluster/sensitivity.sh for a two-point scan, waits for them
# (bounded), compares the assembled table and each point's merged result with
# runs on this machine byte for byte, and stops everything it started,
# whatever happens.
#
#   tools/slurm/test_slurm.sh [build dir]      (TABLE, SCALE, SHARDS, TIMEOUT)
set -euo pipefail

build=${1:-build}
TABLE=${TABLE:-cltable}
SCALE=${SCALE:-1e-3}
SHARDS=${SHARDS:-4}
TIMEOUT=${TIMEOUT:-300}  # seconds for the jobs, after the node is up
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
generator=$(realpath "$build/tablegen/gaplimit-tables")
[ -x "$generator" ] || { echo "test-slurm: build first: no $generator" >&2; exit 2; }
say() { echo "test-slurm: $*"; }

# ---- packages ----------------------------------------------------------------
packages=(munge slurmctld slurmd slurm-client)
missing=()
for p in "${packages[@]}"; do
  case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" in
    *" installed") ;;
    *) missing+=("$p") ;;
  esac
done
if [ "${#missing[@]}" -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] && as_root=() || as_root=(sudo)
  say "installing ${missing[*]}"
  # Installed, not started: the test runs daemons of its own. Debian's
  # policy-rc.d keeps the packages' services from starting (unless the system
  # already has a policy of its own).
  policy=/usr/sbin/policy-rc.d
  own_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  "${as_root[@]}" apt-get update -qq &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  [ -n "$own_policy" ] && "${as_root[@]}" rm -f "$policy"
  [ "$status" -eq 0 ] || { echo "test-slurm: could not install ${missing[*]}" >&2; exit 1; }
fi
[ "$(id -u)" -eq 0 ] || { echo "test-slurm: slurmd must run as root" >&2; exit 2; }

# ---- cleanup: everything started here, by its process id -------------------
tmp=$(mktemp -d /tmp/gaplimit-slurm.XXXXXX)
pids=()
jobs_submitted=()
passed=
stop() {  # stop PID...: TERM, up to 5 s, then KILL
  local pid
  kill "$@" 2>/dev/null
  for pid in "$@"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
cleanup() {
  set +e
  trap '' INT TERM
  if [ "${#jobs_submitted[@]}" -gt 0 ] && kill -0 "${pids[1]}" 2>/dev/null; then
    [ -n "$passed" ] || timeout 10 scancel "${jobs_submitted[@]}" 2>/dev/null
    # The jobs gone before slurmd goes: their step daemons report to it.
    ids=$(IFS=,; echo "${jobs_submitted[*]}")
    deadline=$(($(date +%s) + 30))
    while (($(date +%s) < deadline)); do
      [ -z "$(timeout 5 squeue -h -j "$ids" 2>/dev/null)" ] &&
        ! compgen -G "$tmp/spool/${node}_*" >/dev/null && break
      sleep 0.5
    done
  fi
  # slurmd, slurmctld, then munged.
  for ((i = ${#pids[@]} - 1; i >= 1; i--)); do stop "${pids[i]}"; done
  # Step daemons that outlived slurmd: those listening in this test's spool.
  steps=$(ss -Hxlp 2>/dev/null | grep -F "$tmp/spool/" | grep -oE 'pid=[0-9]+' | cut -d= -f2 | sort -u)
  [ -n "$steps" ] && stop $steps
  [ "${#pids[@]}" -gt 0 ] && stop "${pids[0]}"
  if [ -z "$passed" ]; then
    for log in "$tmp"/*.log "$tmp"/*.out "$tmp"/work/logs/*; do
      [ -f "$log" ] && { echo "---- $log"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- munge: a key made here, a socket in the temporary directory ------------
mkdir -m 700 "$tmp/munge"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/munge.key"
socket=$tmp/munge/munge.socket
# Each daemon in a session of its own: an interrupt of this script reaches
# only the script, whose cleanup stops the jobs first and then the daemons.
setsid munged --foreground --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" \
  --log-file="$tmp/munged.log" >"$tmp/munged.out" 2>&1 &
pids+=($!)

# ---- Slurm on loopback -------------------------------------------------------
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
cpus=$(nproc)
((cpus > 4)) && cpus=4  # small jobs beside other work
node=$(hostname -s)
mkdir -p "$tmp/state" "$tmp/spool"
export SLURM_CONF=$tmp/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=gaplimit-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$node CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=30 State=UP
CONF
start=$(date +%s)
setsid slurmctld -D -i -f "$SLURM_CONF" >"$tmp/slurmctld.out" 2>&1 &
pids+=($!)
setsid slurmd -D -f "$SLURM_CONF" -N "$node" >"$tmp/slurmd.out" 2>&1 &
pids+=($!)

for _ in $(seq 60); do
  state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 1
done
[ "$state" = idle ] || { echo "test-slurm: the node did not come up (state '$state')" >&2; exit 1; }
say "one-node Slurm up in $(($(date +%s) - start)) s ($cpus CPUs, ports $ctld_port and $slurmd_port on 127.0.0.1)"
if command -v ss >/dev/null; then
  listening=$(ss -Hltnp | grep -E 'slurm|munge' || true)
  echo "$listening" | sed 's/^/  listening: /'
  if echo "$listening" | awk '{print $4}' | grep -qvE '^(127\.0\.0\.1|\[::1\]):'; then
    echo "test-slurm: a daemon listens on more than loopback" >&2
    exit 1
  fi
fi

# ---- the table's array job, a small sensitivity scan, and the local runs ----
gaplimit=$(realpath "$build/driver/gaplimit")
mkdir "$tmp/spectra"
cp "$source_dir/examples/recoil_spectrum.csv" "$tmp/spectra/slope10.csv"
awk -F, '/^#/ { next } { printf "%s, %.6f\n", $1, exp(-$1 / 3) }' \
  "$source_dir/examples/recoil_spectrum.csv" >"$tmp/spectra/slope3.csv"
awk -F, '/^#/ { next } { printf "%s, 1\n", $1 }' "$source_dir/examples/recoil_spectrum.csv" \
  >"$tmp/flat.csv"  # the background: the points differ in their signal only
printf '%s\n' "$tmp/spectra/slope10.csv" "$tmp/spectra/slope3.csv" >"$tmp/spectra.txt"
scan_points=2
scan_shards=3

submitted=$(date +%s)
out=$(cd "$source_dir" && TABLE=$TABLE SHARDS=$SHARDS THREADS=1 SCALE=$SCALE TIME=00:10:00 \
  GENERATOR=$generator DATA=$tmp/data WORK=$tmp/work examples/cluster/table.sh)
echo "  $out"
read -r array_job file_job < <(echo "$out" | sed -E 's/.*array job ([0-9]+) .*file job ([0-9]+).*/\1 \2/')
jobs_submitted=("$array_job" "$file_job")
out=$(cd "$source_dir" && SPECTRA_LIST=$tmp/spectra.txt MU_BACKGROUND=5 EXPERIMENTS=30 \
  BACKGROUND_SPECTRUM=$tmp/flat.csv \
  SHARDS=$scan_shards THREADS=1 TIME=00:10:00 GAPLIMIT=$gaplimit OUT=$tmp/scan \
  examples/cluster/sensitivity.sh)
echo "  $out"
read -r scan_job merge_job < <(echo "$out" | sed -E 's/.*array job ([0-9]+) .*merge job ([0-9]+).*/\1 \2/')
jobs_submitted+=("$scan_job" "$merge_job")
ids=$(IFS=,; echo "${jobs_submitted[*]}")

"$generator" "$TABLE" --scale "$SCALE" -j 2 -q --data "$tmp/local-data" --work "$tmp/local-work" \
  >"$tmp/local.log"
for s in slope10 slope3; do
  "$gaplimit" sensitivity --spectrum "$tmp/spectra/$s.csv" --mu-background 5 --experiments 30 \
    --background-spectrum "$tmp/flat.csv" --threads 2 --json >"$tmp/local-$s.json"
done

while [ -n "$(squeue -h -j "$ids" 2>/dev/null)" ]; do
  if (($(date +%s) - submitted > TIMEOUT)); then
    echo "test-slurm: jobs not done after $TIMEOUT s" >&2
    squeue -j "$ids" >&2
    exit 1
  fi
  sleep 1
done
elapsed=$(($(date +%s) - submitted))

# Every task and both final jobs completed with status 0.
states=$(for j in "${jobs_submitted[@]}"; do scontrol -o show job "$j" 2>/dev/null; done)
echo "$states" | grep -oE '^JobId=[0-9]+|ArrayTaskId=[0-9]+|JobName=[^ ]+|JobState=[A-Z_]+|RunTime=[0-9:]+|ExitCode=[0-9:]+' |
  paste -sd' ' | sed -E 's/ (JobId=)/\n\1/g' | sed 's/^/  /'
expected=$((SHARDS + 1 + scan_points * scan_shards + 1))
completed=$(echo "$states" | grep 'JobState=COMPLETED' | grep -c 'ExitCode=0:0' || true)
if [ "$completed" -ne "$expected" ]; then
  echo "test-slurm: $completed of $expected jobs completed with status 0" >&2
  exit 1
fi
file=$(python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
print(next(f for f, e in m["files"].items() if e["table"] == sys.argv[2]))' "$tmp/data/manifest.json" "$TABLE")
for log in "$tmp/work/logs/gaplimit-$TABLE-${array_job}_"*.out; do sed 's/^/  task: /' "$log"; done
sed 's/^/  file job: /' "$tmp/work/logs/gaplimit-$TABLE-$file_job.out"
sed 's/^/  merge job: /' "$tmp/scan/logs/gaplimit-sensitivity-$merge_job.out"
if ! cmp "$tmp/data/$file" "$tmp/local-data/$file"; then
  echo "test-slurm: FAILED: $file differs from the local run" >&2
  exit 1
fi
for s in slope10 slope3; do
  if ! cmp "$tmp/scan/$s.json" "$tmp/local-$s.json"; then
    echo "test-slurm: FAILED: the scan's $s.json differs from the local run" >&2
    exit 1
  fi
done
say "PASSED in ${elapsed} s: $file from $SHARDS array tasks and the file job is the file of the local run ($(sha256sum <"$tmp/data/$file" | cut -c1-16)); the scan's $scan_points points from $((scan_points * scan_shards)) tasks and the merge job are the local runs' JSON, byte for byte"
passed=1
