#!/usr/bin/env bash
# The layer check against planted trees: a sound tree passes, an upward include, a sibling
# include and an unknown module fail with the file and line named.
set -euo pipefail
check=${1:?usage: check_layers_test.sh path/to/check-layers.sh}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

plant() {  # plant FILE TEXT
  mkdir -p "$tree/src/$(dirname "$1")"
  printf '%s\n' "$2" > "$tree/src/$1"
}
expect_pass() {
  if ! out=$(bash "$check" "$tree/src" 2>&1); then echo "FAIL: expected a pass: $out"; exit 1; fi
}
expect_fail() {  # expect_fail TEXT-IN-OUTPUT
  if out=$(bash "$check" "$tree/src" 2>&1); then echo "FAIL: expected a failure naming $1"; exit 1; fi
  if [[ $out != *"$1"* ]]; then echo "FAIL: expected '$1' in: $out"; exit 1; fi
}

plant core/result.h '#pragma once'
plant state/app_state.h $'#pragma once\n#include "core/result.h"\n#include <vector>'
plant http_server/routes.cpp $'#include "state/app_state.h"\n#include "http_server/routes.h"'
expect_pass

plant core/helpers.h $'#pragma once\n#include <string>\n#include "state/app_state.h"'
expect_fail 'core/helpers.h:3: core may not include state'
rm "$tree/src/core/helpers.h"

plant peer_client/upload.cpp $'// sends files\n#include "http_server/routes.h"'
expect_fail 'peer_client/upload.cpp:2: peer_client may not include http_server'
rm "$tree/src/peer_client/upload.cpp"

plant gadgets/tool.cpp '#include "core/result.h"'
expect_fail "module 'gadgets' is not in the layer table"
rm -r "$tree/src/gadgets"

expect_pass
echo "check-layers: 1 passed, 0 failed"
