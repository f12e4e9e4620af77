#!/usr/bin/env bash
# Installs the build into a temporary prefix and imports the installed module
# from there, with no GAPLIMIT_DATA and not from the source tree: it must find
# the installed tables, through the library's own search too, and give the
# build tree's limit.
# Usage: installed_module_test.sh <cmake> <build dir> <python> <python install dir>
set -euo pipefail
cmake=$1 build=$2 python=$3 pydir=$4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gaplimit-python-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset GAPLIMIT_DATA
"$cmake" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log"

check='import gaplimit, sys; print(gaplimit.upper_limit([0.1, 0.35, 0.4, 0.8]).mu.hex(), gaplimit.tables().directory, gaplimit.Tables.standard().directory)'
cd "$tmp"
read -r installed tables standard < <(env -i PATH="$PATH" PYTHONPATH="$tmp/prefix/$pydir" "$python" -c "$check")
read -r built _ _ < <(env -i PATH="$PATH" PYTHONPATH="$build/python" "$python" -c "$check")
[ "$tables" = "$tmp/prefix/share/gaplimit" ] || { echo "installed module read tables from $tables" >&2; exit 1; }
[ "$standard" = "$tables" ] || { echo "Tables.standard() of the installed module is $standard" >&2; exit 1; }
[ "$installed" = "$built" ] || { echo "installed limit $installed, build tree $built" >&2; exit 1; }
echo "installed module: limit $installed with the tables in $tables"
