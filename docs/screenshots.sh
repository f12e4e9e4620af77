#!/usr/bin/env bash
# Screenshots of the built site for a look as a reader: the index, the guide,
# the tutorial and a reference page, with headless Chromium (Debian package
# chromium), into DIR (default build/docs/screenshots).
#   docs/screenshots.sh [HTML_DIR] [DIR]
set -euo pipefail
html=$(realpath "${1:-build/docs/html}")
out=${2:-build/docs/screenshots}
mkdir -p "$out"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$profile"
       --window-size=1280,2000 --hide-scrollbars)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
for page in index guide/limits guide/power guide/tutorial reference/cpp reference/python \
            reference/command_line; do
  name=$(echo "$page" | tr / _)
  chromium "${flags[@]}" --virtual-time-budget=5000 --screenshot="$out/$name.png" \
    "file://$html/$page.html" 2>/dev/null
done
ls "$out"
