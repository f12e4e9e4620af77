#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs each for a bounded time, then prints
# the executions and findings per target. `make fuzz` calls it.
#
#   tools/fuzz.sh [target...]     default: every target
#
# Settings (environment):
#   FUZZ_SECONDS  seconds per target (60)
#   FUZZ_JOBS     targets run at the same time (the smaller of 4 and the cores)
#   FUZZ_BUILD    build directory (build-fuzz)
#   FUZZ_OUT      working corpora, logs and findings (fuzz-out)
#   CXX           the clang compiler (clang++)
#
# The committed seeds in fuzz/corpus/<target>/ are read, never written; new
# inputs go to FUZZ_OUT/<target>/corpus, crashes to FUZZ_OUT/<target>/findings.
# Exit status 1 when any target found something.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
cores=$(nproc 2>/dev/null || echo 1)
jobs=${FUZZ_JOBS:-$((cores < 4 ? cores : 4))}
build=${FUZZ_BUILD:-$repo/build-fuzz}
out=${FUZZ_OUT:-$repo/fuzz-out}
cxx=${CXX:-clang++}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz.sh: $cxx not found (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 2
fi

echo "== configure and build in $build"
cmake -S "$repo/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

if (($# > 0)); then
  targets=("$@")
else
  mapfile -t targets <"$build/targets.txt"
fi

run_target() {
  local t=$1 dir=$out/$1
  rm -rf "$dir/findings"
  mkdir -p "$dir/corpus" "$dir/findings"
  # Exit status of libFuzzer: non-zero after a finding, reported below.
  "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" \
    "$dir/corpus" "$repo/fuzz/corpus/$t" >"$dir/log" 2>&1 || true
}

echo "== $seconds s per target, $jobs at a time: ${targets[*]}"
running=0
for t in "${targets[@]}"; do
  if [[ ! -x $build/$t ]]; then
    echo "fuzz.sh: no target $t (see $build/targets.txt)" >&2
    exit 2
  fi
  run_target "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

found=0
printf '\n%-18s %12s %10s %8s  %s\n' target executions "exec/s" corpus findings
for t in "${targets[@]}"; do
  dir=$out/$t
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  if [[ -z $execs ]]; then  # stopped by a finding: the last status line
    execs=$(grep -o '^#[0-9]*' "$dir/log" | tail -1 | tr -d '#')
  fi
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  corpus=$(find "$dir/corpus" "$repo/fuzz/corpus/$t" -type f | wc -l)
  mapfile -t artifacts < <(find "$dir/findings" -type f ! -name 'slow-unit-*' -printf '%f\n')
  if ((${#artifacts[@]} > 0)); then
    found=1
    summary="${#artifacts[@]}: ${artifacts[*]} (log: $dir/log)"
  else
    summary=none
  fi
  printf '%-18s %12s %10s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$corpus" "$summary"
done

if ((found)); then
  echo
  echo "Findings are in $out/<target>/findings; rerun one with: $build/<target> <file>"
  exit 1
fi
