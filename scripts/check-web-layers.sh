#!/usr/bin/env bash
# Fails when a file of the pages' sources imports a folder that stands after its own in the
# layer order, naming the file, the line and the import. Folders of the same rank are siblings
# and may not import each other. Only relative imports are ours: packages are not checked.
#
#   check-web-layers.sh [SRC_DIR]   (default: web/src beside this script)
set -euo pipefail
src_dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/web/src"}
src_dir=${src_dir%/}

# folder rank: a folder may import only folders of a lower rank (and itself). The pictures and
# the style sheets are data at the bottom.
declare -A rank=(
  [assets]=0 [styles]=0
  [bridge]=1 [settings]=2 [i18n]=3 [theme]=3 [protocol]=4 [kit]=4
  [services]=5 [stores]=6 [components]=7 [views]=8 [pages]=9
)

# The specifier of an import: `from '…'` (import and export), `import '…'`, `import('…')`,
# `@import '…'` and `import.meta.glob('…')`.
import_re="(from|import|import\\(|@import|glob\\()[[:space:]]*(['\"])(\\.\\.?/[^'\"]*)['\"]"

# normalise DIR SPEC: sets `normalised` to the path of SPEC taken from DIR (both inside src),
# without . and ..; to "^" when it climbs out of src. (A variable, not output: a subshell per
# import made the check slow.)
normalise() {
  local -a parts=()
  local part
  IFS=/ read -r -a segments <<< "$1/$2"
  for part in "${segments[@]}"; do
    case $part in
      '' | .) ;;
      ..) if (( ${#parts[@]} == 0 )); then normalised='^'; return; fi
          unset 'parts[${#parts[@]}-1]' ;;
      *) parts+=("$part") ;;
    esac
  done
  local IFS=/
  normalised="${parts[*]}"
}

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$src_dir"/}
  if [[ $rel != */* ]]; then
    echo "$rel: lies outside every folder of the layer table" >&2
    status=1
    continue
  fi
  folder=${rel%%/*}
  if [[ -z ${rank[$folder]+x} ]]; then
    echo "$rel: folder '$folder' is not in the layer table" >&2
    status=1
    continue
  fi
  dir=${rel%/*}
  # Only the lines that can hold an import, with their numbers ("N:line").
  while IFS= read -r numbered; do
    line_no=${numbered%%:*}
    rest=${numbered#*:}
    while [[ $rest =~ $import_re ]]; do
      spec=${BASH_REMATCH[3]}
      rest=${rest#*"${BASH_REMATCH[0]}"}
      normalise "$dir" "${spec%%\?*}"
      path=$normalised
      target=${path%%/*}
      if [[ $path == '^' || $path != */* ]]; then
        echo "$rel:$line_no: imports '$spec', which is outside the folders of the layer table" >&2
        status=1
      elif [[ $target == "$folder" ]]; then
        continue
      elif [[ -z ${rank[$target]+x} ]]; then
        echo "$rel:$line_no: imports '$spec' from '$target/', which is not in the layer table" >&2
        status=1
      elif (( rank[$target] >= rank[$folder] )); then
        echo "$rel:$line_no: $folder may not import '$spec' ($target stands at or after $folder in the layer order)" >&2
        status=1
      fi
    done
  done < <(grep -nE 'from|import|glob\(' "$file" || true)
done < <(find "$src_dir" -type f \( -name '*.js' -o -name '*.mjs' -o -name '*.vue' -o -name '*.css' \) -print0 | sort -z)

if (( status == 0 )); then echo "web layers: every import of $src_dir points down the order"; fi
exit $status
