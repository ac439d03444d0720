#!/usr/bin/env bash
# Fails when the built pages use what the shell's Chromium 102 web view lacks.
set -euo pipefail
dist="${1:-$(dirname "$0")/../dist}"
[ -d "$dist" ] || { echo "check-chrome102: no build output at $dist" >&2; exit 2; }
patterns=('color-mix(' 'oklch(' ':has(' '@container' '.toSorted(' '.toReversed(' 'Object.groupBy' 'Promise.withResolvers')
found=0
while IFS= read -r -d '' file; do
  for p in "${patterns[@]}"; do
    if grep -qF -- "$p" "$file"; then
      echo "check-chrome102: $p in ${file#"$dist"/}" >&2
      found=1
    fi
  done
done < <(find "$dist" -type f \( -name '*.js' -o -name '*.css' -o -name '*.html' \) -print0)
if [ "$found" -ne 0 ]; then exit 1; fi
echo "check-chrome102: $(find "$dist" -type f \( -name '*.js' -o -name '*.css' \) | wc -l) files clean"
