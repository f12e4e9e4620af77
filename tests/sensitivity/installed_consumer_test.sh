#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a program against its
# gaplimit::sensitivity with find_package, and checks its quantiles against
# the installed gaplimit sensitivity on the same experiments.
# Usage: installed_consumer_test.sh <cmake> <build dir> <consumer dir> <python>
set -euo pipefail
cmake=$1 build=$2 consumer=$3 python=$4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gaplimit-sensitivity-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset GAPLIMIT_DATA
"$cmake" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log"
"$cmake" -S "$consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log"
"$cmake" --build "$tmp/consumer" >"$tmp/build.log"
cd "$tmp"
got=$("$tmp/consumer/sensitivity_consumer")
want=$("$tmp/prefix/bin/gaplimit" sensitivity --fractions --mu-background 10 --experiments 200 \
  --json | "$python" -c 'import json, sys; j = json.load(sys.stdin); q = j["quantiles"]
print(" ".join("%.17g" % v for v in (j["median"], q[1], q[3])))')
[ "$got" = "$want" ] || { echo "consumer: $got, command line: $want" >&2; exit 1; }
echo "installed gaplimit::sensitivity: $got"
