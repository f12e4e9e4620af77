#!/usr/bin/env bash
# Configures a tree the way make run does (the program alone: no tests,
# benchmarks or generator) and asks make, without building, what the target
# gaplimit would run: the compiled module gaplimit._core must be among it.
# Usage: run_build_module_test.sh <cmake> <source dir> <python>
set -euo pipefail
cmake=$1 source=$2 python=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gaplimit-runbuild-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$cmake" -S "$source" -B "$tmp" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DGAPLIMIT_BUILD_TESTS=OFF -DGAPLIMIT_BUILD_BENCH=OFF -DGAPLIMIT_BUILD_TABLEGEN=OFF \
  -DPython3_EXECUTABLE="$python" >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log" >&2; exit 1; }
grep -q "no Python module" "$tmp/configure.log" &&
  { echo "the configuration has no Python module: nothing to check" >&2; exit 1; }
# A dry run stops where a step needs a library it did not build; the module's
# compile comes before its link.
"$cmake" --build "$tmp" --target gaplimit -- -n >"$tmp/plan.txt" 2>&1 || true
if ! grep -q "Building CXX object gaplimit/python/CMakeFiles/gaplimit_python.dir/module.cpp.o" \
     "$tmp/plan.txt"; then
  echo "building the target gaplimit does not build the module gaplimit._core:" >&2
  echo "make run's program could not draw exclusion --plot" >&2
  exit 1
fi
echo "the target gaplimit builds gaplimit._core"
