#!/usr/bin/env bash
# Rasterises our mark (src/assets/logo/mark.svg) into the two 1024 x 1024 logos of the pages:
# logo-lettering.png (RGBA, mark over the name) and logo.png (the mark alone, palette colours),
# and each at 256 x 256 (RGBA) for the places that show it small.
# A developer's tool, run after changing the mark; the PNGs are committed. Needs Debian's
# librsvg2-bin (rsvg-convert) and pngquant.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$here/src/assets/logo"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rsvg-convert -w 1024 -h 1024 -f png -o "$dir/logo-lettering.png" "$dir/mark.svg"
rsvg-convert -w 256 -h 256 -f png -o "$dir/logo-lettering-256.png" "$dir/mark.svg"

# The mark alone fills the square: drop the lettering and the group's placement.
python3 - "$dir/mark.svg" "$work/mark-only.svg" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
text = re.sub(r'\s*<g id="lettering">.*?</g>', '', text, flags=re.S)
text = re.sub(r'(<g id="mark") transform="[^"]*"', r'\1', text)
open(sys.argv[2], "w", encoding="utf-8").write(text)
PY
rsvg-convert -w 1024 -h 1024 -f png -o "$work/logo-rgba.png" "$work/mark-only.svg"
rsvg-convert -w 256 -h 256 -f png -o "$dir/logo-256.png" "$work/mark-only.svg"
pngquant 64 --force --strip --speed 1 --output "$dir/logo.png" "$work/logo-rgba.png"
ls -l "$dir"/*.png
