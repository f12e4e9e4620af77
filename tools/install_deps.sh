#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need and that are
# missing. Used by the Makefile (make run, make test) and by .ci/run.
# `install_deps.sh docs` installs instead those of the site (make docs and the
# tests labelled docs) and of the tutorial notebook (jupyter notebook, jupyter
# execute, the kernel).
set -euo pipefail

case "${1:-}" in
  "")
    packages=(
      cmake make g++ pkg-config
      librandom123-dev libcli11-dev nlohmann-json3-dev libssl-dev libboost-math-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      python3 python3-dev pybind11-dev python3-pytest
      python3-venv python3-pip python3-setuptools python3-wheel
      python3-mpmath python3-numpy python3-scipy python3-matplotlib
    ) ;;
  docs)
    packages=(
      python3-sphinx python3-myst-parser furo doxygen python3-breathe
      python3-nbsphinx python3-nbclient python3-ipykernel pandoc libjs-katex
      jupyter-core jupyter-notebook
    ) ;;
  *)
    echo "usage: $0 [docs]" >&2
    exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing+=("$p") ;;
  esac
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "gaplimit: installing missing Debian packages: ${missing[*]}" >&2
cannot_install() {
  echo "gaplimit: these Debian packages are missing and could not be installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
}
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  cannot_install
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq || cannot_install
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 || cannot_install
