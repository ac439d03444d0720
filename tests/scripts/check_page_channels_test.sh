#!/usr/bin/env bash
# The page-channel check against planted trees: a known name passes, an unknown one fails with
# its place, bridge names and forwarded prefixes pass, and a tree without pages is skipped.
set -euo pipefail
script="$1"
src_root="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

plant() {
  local root="$work/$1"
  mkdir -p "$root/src/ipc" "$root/web/src/views"
  cp "$src_root/src/ipc/one_way_channels.cpp" "$root/src/ipc/"
  printf '%s\n' 'constexpr std::array kInvokeChannels = std::to_array<ChannelRow>({' \
    '    {"db:kv:get", db_kv_get},' '    {"open-path", nullptr},' '});' > "$root/src/ipc/channel_table.cpp"
  printf '%s\n' "$2" > "$root/web/src/views/page.js"
  echo "$root"
}

good="$(plant good "const a = await ipcRenderer.invoke('db:kv:get', 'x');
ipcRenderer.send(\"window-drag\");
ipcRenderer.send(\`pair-response-\${id}\`, answer);
ipcRenderer.send('chat-popup-send', m);
ipcRenderer.invoke('select-files');
ipcRenderer.send('menu-update-recent-transfers', list);")"
bash "$script" "$good" > "$work/out" || { cat "$work/out"; echo "FAIL: known names refused"; exit 1; }
grep -q '^6 channel names checked, 0 unknown$' "$work/out" || { cat "$work/out"; echo "FAIL: count"; exit 1; }

bad="$(plant bad "ipcRenderer.invoke('db:kv:gett');
ipcRenderer.send('Window-drag');")"
if bash "$script" "$bad" > "$work/out"; then echo "FAIL: unknown names passed"; exit 1; fi
grep -q "views/page.js:1: invoke of unknown channel 'db:kv:gett'" "$work/out" || { cat "$work/out"; exit 1; }
grep -q "views/page.js:2: send of unknown channel 'Window-drag'" "$work/out" || { cat "$work/out"; exit 1; }

empty="$work/empty"
mkdir -p "$empty/web"
set +e
bash "$script" "$empty" > "$work/out"
code=$?
set -e
[[ $code -eq 77 ]] || { echo "FAIL: empty tree gave $code"; exit 1; }
echo "page channel check: all cases pass"
