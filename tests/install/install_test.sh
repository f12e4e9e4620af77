#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that only the public
# headers are installed, builds the consumer program (a limit, and a spectrum)
# against it once with find_package(gaplimit) and once with pkg-config, runs
# both with no GAPLIMIT_DATA and no tables in the working directory, and
# checks that they found the installed tables and that their limit is the one
# the installed batch program gaplimit writes for the same events.
# Usage: install_test.sh <cmake> <build dir> <this dir> <c++ compiler> <extra flags>
set -euo pipefail
cmake=$1 build=$2 here=$3 cxx=$4 flags=${5:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gaplimit-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
unset GAPLIMIT_DATA

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log"

pc=$(find "$prefix" -name gaplimit.pc)
config=$(find "$prefix" -name gaplimitConfig.cmake)
for f in "$prefix/bin/gaplimit" "$prefix/include/gaplimit/gaplimit.h" \
  "$prefix/share/gaplimit/manifest.json" "$pc" "$config" \
  "$(dirname "$config")/gaplimitConfigVersion.cmake"; do
  [ -e "$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
for t in CMaxf.txt CMaxfLow.txt CMaxflowNew.txt y_vs_CLf.txt CLtable.txt CLtableNew.txt ymintable.txt; do
  [ -f "$prefix/share/gaplimit/$t" ] || { echo "table not installed: $t" >&2; exit 1; }
done

# 1. find_package(gaplimit).
"$cmake" -S "$here/consumer" -B "$tmp/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/consumer-configure.log"
"$cmake" --build "$tmp/cmake-consumer" >"$tmp/consumer-build.log"

# 2. pkg-config, whose flags are all the program needs (C++20 among them, and
# where the library is, for a prefix outside the system's library path).
export PKG_CONFIG_PATH=$(dirname "$pc")
unset LD_LIBRARY_PATH
# shellcheck disable=SC2046,SC2086
"$cxx" $flags "$here/consumer/consumer.cpp" $(pkg-config --cflags --libs gaplimit) \
  -o "$tmp/pkg-config-consumer"

# Only the public headers are installed, and each compiles on its own with
# those flags: none includes a header that is not installed (or Random123).
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./gaplimit/combine.h ./gaplimit/dm.h ./gaplimit/gaplimit.h ./gaplimit/sensitivity.h ./gaplimit/spectrum.h " ] ||
  { echo "installed headers: $headers" >&2; exit 1; }
for h in gaplimit gaplimit/combine gaplimit/spectrum gaplimit/sensitivity gaplimit/dm; do
  h=${h#gaplimit/}
  # shellcheck disable=SC2046
  echo "#include <gaplimit/$h.h>" | "$cxx" -x c++ -fsyntax-only $(pkg-config --cflags gaplimit) - ||
    { echo "installed <gaplimit/$h.h> does not compile on its own" >&2; exit 1; }
done

mkdir "$tmp/work"
cd "$tmp/work"
a=$("$tmp/cmake-consumer/consumer" | tr '\n' ' ')
b=$("$tmp/pkg-config-consumer" | tr '\n' ' ')
echo "find_package consumer: $a"
echo "pkg-config consumer:   $b"
[ "$a" = "$b" ] || { echo "the two consumers disagree" >&2; exit 1; }
read -r mu status events tables <<<"$a"
want_tables=$(realpath "$prefix/share/gaplimit")
[ "$(realpath "$tables")" = "$want_tables" ] ||
  { echo "tables from $tables, not the installed $want_tables" >&2; exit 1; }

# 3. The installed batch program on the same ten events (CL 0.9, fmin 0): its
# list of positions ends with the first above 0.9999, which is an event.
mkdir "$tmp/batch"
cp "$prefix"/share/gaplimit/*.txt "$tmp/batch/"
{
  echo "1.0, 7.0, 2.5"
  echo "0.021 0.094 0.107 0.291 0.302 0.486 0.533 0.782 0.801 0.99995"
  echo "308*0"
} >"$tmp/batch/ULinput"
: >"$tmp/batch/ULoutput"
(cd "$tmp/batch" && "$prefix/bin/gaplimit")
line=$(cat "$tmp/batch/ULoutput")
echo "batch ULoutput:        $line"
# The line: scaled limit (12), tag (7), status (4), events (4), limit (8).
batch_status=$(echo "${line:19:4}" | tr -d ' ')
batch_events=$(echo "${line:23:4}" | tr -d ' ')
batch_mu=$(echo "${line:27:8}" | tr -d ' ')
[ "$batch_events" = "$events" ] || { echo "events: $events, batch $batch_events" >&2; exit 1; }
[ "$batch_status" = "$status" ] || { echo "status: $status, batch $batch_status" >&2; exit 1; }
[ "$(printf '%.3f' "$mu")" = "$batch_mu" ] ||
  { echo "limit: $mu, batch $batch_mu" >&2; exit 1; }
echo "install test: limit $mu, status $status, $events events, tables $tables"
