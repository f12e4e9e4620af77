#!/usr/bin/env bash
# pip install of the source tree, offline, into a fresh virtual environment
# over Debian's packages: the installed package must load its own tables and
# give the README's limit, the build tree's to the bit; and the environment's
# console command gaplimit must give the build tree's program's limit and
# draw exclusion --plot with the installed package.
# Usage: pip_install_test.sh <python> <source dir> <build dir> <pip build dir>
set -euo pipefail
python=$1 source=$2 build=$3 pipbuild=$4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gaplimit-pip-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset GAPLIMIT_DATA PYTHONPATH
"$python" -m venv --system-site-packages "$tmp/venv"
GAPLIMIT_PYTHON_BUILD=$pipbuild "$tmp/venv/bin/pip" install --no-build-isolation --no-index \
  --no-cache-dir --quiet "$source" >"$tmp/pip.log" 2>&1 || { cat "$tmp/pip.log" >&2; exit 1; }

check='import gaplimit; r = gaplimit.upper_limit([0.05, 0.31, 0.32, 0.77, 0.9], cl=0.9)
print(round(r.mu, 3), r.mu.hex(), gaplimit.tables().directory, gaplimit.Tables.standard().directory)'
cd "$tmp"
read -r rounded installed tables standard < <(env -i PATH="$PATH" "$tmp/venv/bin/python" -c "$check")
read -r _ built _ _ < <(env -i PATH="$PATH" PYTHONPATH="$build/python" "$python" -c "$check")
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
[ "$tables" = "$site/gaplimit/data" ] || { echo "the pip-installed module read tables from $tables" >&2; exit 1; }
[ "$standard" = "$tables" ] || { echo "Tables.standard() of the pip-installed module is $standard" >&2; exit 1; }
[ "$installed" = "$built" ] || { echo "pip-installed limit $installed, build tree $built" >&2; exit 1; }
# The first number the README's Python example prints.
grep -q "^$rounded 0.32 0.77\$" "$source/README.md" || { echo "limit $rounded is not the README's" >&2; exit 1; }

# The console command, from a folder without tables, with neither PYTHONPATH
# nor GAPLIMIT_DATA: the program in the package, its tables and its plot.
[ -x "$tmp/venv/bin/gaplimit" ] || { echo "pip install made no command gaplimit" >&2; exit 1; }
printf '0.05\n0.31\n0.32\n0.77\n0.9\n' >"$tmp/events.txt"
limit_of() { "$@" limit "$tmp/events.txt" --fractions --json | grep -o '"mu": [^,]*'; }
command_mu=$(limit_of env -i PATH="$tmp/venv/bin:$PATH" HOME="$tmp" gaplimit)
built_mu=$(limit_of "$build/driver/gaplimit")
[ -n "$command_mu" ] && [ "$command_mu" = "$built_mu" ] ||
  { echo "the command gaplimit: ${command_mu:-no limit}, the build tree's program: $built_mu" >&2; exit 1; }
env -i PATH="$tmp/venv/bin:$PATH" HOME="$tmp" MPLBACKEND=Agg gaplimit exclusion \
  "$source/examples/energies.txt" --target Ge --exposure 100 --range 2,50 --mass 10 --mass 100 \
  --plot "$tmp/curve.png" >/dev/null 2>"$tmp/plot.log" || { cat "$tmp/plot.log" >&2; exit 1; }
[ -s "$tmp/curve.png" ] || { echo "the command's --plot wrote no PNG" >&2; exit 1; }
echo "pip-installed module: limit $installed with the tables in $tables; command gaplimit: $command_mu"
