#!/usr/bin/env bash
# Regenerates the application icon PNGs from their SVG sources with rsvg-convert
# (Debian package librsvg2-bin, listed in scripts/install-deps.sh). Installs nothing.
#   res/icons/corvane-16.svg -> res/icons/corvane-16.png  (simplified small variant)
#   res/icons/corvane.svg    -> res/icons/corvane-32.png, res/icons/corvane-48.png
# and packs those three with a 256 px rendering of corvane.svg into the Windows icon
# res/icons/corvane.ico (scripts/pack-ico.py, python3's standard library only). The
# outputs are committed: neither build needs rsvg-convert.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "render-icons: rsvg-convert not found; install librsvg2-bin (scripts/install-deps.sh)" >&2
  exit 1
fi

dir=res/icons

render() { # render SOURCE.svg SIZE [OUT.png]
  local src=$1 size=$2 out=${3:-$dir/corvane-$2.png}
  rsvg-convert --format=png --width="$size" --height="$size" --keep-aspect-ratio \
    --output="$out.tmp" "$src"
  mv -f "$out.tmp" "$out"
  echo "render-icons: $out"
}

render "$dir/corvane-16.svg" 16
render "$dir/corvane.svg" 32
render "$dir/corvane.svg" 48

# The 256 px image lives only inside the .ico.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render "$dir/corvane.svg" 256 "$work/corvane-256.png"
python3 scripts/pack-ico.py "$dir/corvane.ico" \
  "$dir/corvane-16.png" "$dir/corvane-32.png" "$dir/corvane-48.png" "$work/corvane-256.png"
echo "render-icons: $dir/corvane.ico"
