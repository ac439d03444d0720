#!/usr/bin/env bash
# Fails when a module of src/ includes a module that stands after it in the layer order, naming
# the file and line. Modules of the same rank are siblings and may not include each other.
#
#   check-layers.sh [SRC_DIR]   (default: the src/ folder beside this script)
set -euo pipefail
src_dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}

# module rank: a module may include only modules of a lower rank (and itself).
declare -A rank=(
  [core]=1 [host]=2 [crypto]=3 [db]=4 [protocol]=5 [state]=6
  [http_server]=7 [peer_client]=7
  [discovery]=8 [desktop]=9 [ipc]=10 [program]=11 [shell]=12
)

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$src_dir"/}
  module=${rel%%/*}
  if [[ -z ${rank[$module]+x} ]]; then
    echo "$rel: module '$module' is not in the layer table" >&2
    status=1
    continue
  fi
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"/]+)/ ]] || continue
    target=${BASH_REMATCH[1]}
    [[ $target == "$module" ]] && continue
    if [[ -z ${rank[$target]+x} ]]; then
      echo "$rel:$line_no: includes '$target/', which is no module" >&2
      status=1
    elif (( rank[$target] >= rank[$module] )); then
      echo "$rel:$line_no: $module may not include $target (it stands at or after $module in the layer order)" >&2
      status=1
    fi
  done < "$file"
done < <(find "$src_dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if (( status == 0 )); then echo "layers: every include of $src_dir points down the order"; fi
exit $status
