#!/usr/bin/env bash
# The tutorial as its first cell says to run it for a pip user: the module in
# a virtual environment (here the build tree's package made visible to that
# environment alone), the environment's Python registered as the kernel
# "gaplimit", and `jupyter execute --kernel_name=gaplimit` (the Debian
# packages of install_deps.sh docs) running every cell.
# Usage: venv_kernel_test.sh <python> <build dir> <notebook>
set -euo pipefail
python=$1 build=$2 notebook=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gaplimit-kernel-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset PYTHONPATH
export JUPYTER_DATA_DIR=$tmp/jupyter JUPYTER_CONFIG_DIR=$tmp/jupyter-config
export PYDEVD_DISABLE_FILE_VALIDATION=1 PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg

command -v jupyter >/dev/null ||
  { echo "no jupyter command: tools/install_deps.sh docs installs jupyter-core" >&2; exit 1; }
"$python" -m venv --system-site-packages "$tmp/venv"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo "$build/python" >"$site/gaplimit-build-tree.pth"
"$tmp/venv/bin/python" -c 'import gaplimit' ||
  { echo "the environment does not see the module" >&2; exit 1; }

# The commands of the tutorial's first cell.
"$tmp/venv/bin/python" -m ipykernel install --user --name gaplimit \
  --display-name "Python (gaplimit)" >"$tmp/kernel.log" 2>&1 ||
  { cat "$tmp/kernel.log" >&2; exit 1; }
grep -q "jupyter execute --kernel_name=gaplimit" "$notebook" ||
  { echo "the tutorial no longer says how to run it with the environment's kernel" >&2; exit 1; }
cp "$notebook" "$tmp/tutorial.ipynb"
cd "$tmp"
jupyter execute --kernel_name=gaplimit tutorial.ipynb >"$tmp/run.log" 2>&1 ||
  { tail -30 "$tmp/run.log" >&2; exit 1; }
echo "the tutorial ran with the kernel of a virtual environment"
