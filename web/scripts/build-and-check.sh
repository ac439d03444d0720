#!/usr/bin/env bash
# Builds the pages into the given folder (default web/dist) and checks the output for Chromium 102.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/dist}"
cd "$here"
if [ ! -x node_modules/.bin/vite ]; then
  echo "build-and-check: the pages' packages are not installed in $here/node_modules: run scripts/setup.sh" >&2
  exit 1
fi
npx --no-install vite build --logLevel warn --outDir "$out" --emptyOutDir
for doc in index about chatPopup chatSearch deviceDetails floatWidget imagePreview markdownEditor; do
  [ -f "$out/$doc.html" ] || { echo "build-and-check: $doc.html missing" >&2; exit 1; }
done
[ -f "$out/themeInit.js" ] || { echo "build-and-check: themeInit.js missing" >&2; exit 1; }
bash "$here/scripts/check-chrome102.sh" "$out"
