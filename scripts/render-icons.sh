#!/usr/bin/env bash
# Regenerates the application icon PNGs from their SVG sources with rsvg-convert
# (Debian package librsvg2-bin, listed in scripts/install-deps.sh). Installs nothing.
#   res/icons/corvane-16.svg -> res/icons/corvane-16.png  (simplified small variant)
#   res/icons/corvane.svg    -> res/icons/corvane-32.png, res/icons/corvane-48.png
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "render-icons: rsvg-convert not found; install librsvg2-bin (scripts/install-deps.sh)" >&2
  exit 1
fi

dir=res/icons

render() { # render SOURCE.svg SIZE
  local src=$1 size=$2 out=$dir/corvane-$2.png
  rsvg-convert --format=png --width="$size" --height="$size" --keep-aspect-ratio \
    --output="$out.tmp" "$src"
  mv -f "$out.tmp" "$out"
  echo "render-icons: $out"
}

render "$dir/corvane-16.svg" 16
render "$dir/corvane.svg" 32
render "$dir/corvane.svg" 48
