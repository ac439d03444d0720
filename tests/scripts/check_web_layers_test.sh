#!/usr/bin/env bash
# The pages' layer check against planted trees: a sound tree passes; an import that runs back up
# (in each form the pages write one), a sibling import, an unknown folder and an import out of
# the tree fail with the file, the line and the import named.
set -euo pipefail
check=${1:?usage: check_web_layers_test.sh path/to/check-web-layers.sh}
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

plant bridge/nativeShim.js 'export const listen = () => {}'
plant kit/icons.js "const FILES = import.meta.glob('../assets/icons/*.svg', { eager: true })"
plant stores/chatStore.js $'import { ref } from \'vue\'\nimport { listen } from \'../bridge/nativeShim.js\'\nimport \'./chat/format.js\''
plant components/chat/Row.vue $'<script setup>\nimport {\n  ref,\n} from \'vue\'\nimport { useChatStore } from \'../../stores/chatStore.js\'\n</script>'
plant pages/main/main.js $'import \'../../styles/main.css\'\nconst Row = () => import(\'../../components/chat/Row.vue\')'
expect_pass

# An import that runs back up, in every form: the offending line is named.
cases=(
  "stores/deviceStore.js|import { fillShellSeams } from '../pages/main/shell/seams.js'|stores/deviceStore.js:2: stores may not import '../pages/main/shell/seams.js'"
  "stores/x.js|import {\n  a,\n  b,\n} from '../components/chat/Row.vue'|stores/x.js:5: stores may not import '../components/chat/Row.vue'"
  "kit/lazy.js|const load = () => import(\"../views/Page.vue\")|kit/lazy.js:2: kit may not import '../views/Page.vue'"
  "services/re.js|export { useChatStore } from '../stores/chatStore.js'|services/re.js:2: services may not import '../stores/chatStore.js'"
  "bridge/side.js|import '../settings/appSettings.js'|bridge/side.js:2: bridge may not import '../settings/appSettings.js'"
  "i18n/language.js|import { theme } from '../theme/themeStore.js'|i18n/language.js:2: i18n may not import '../theme/themeStore.js'"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file text want <<< "$c"
  plant "$file" "$(printf '// first line\n%b' "$text")"
  expect_fail "$want"
  rm "$tree/src/$file"
done

plant gadgets/tool.js "import { listen } from '../bridge/nativeShim.js'"
expect_fail "gadgets/tool.js: folder 'gadgets' is not in the layer table"
rm -r "$tree/src/gadgets"

plant kit/far.js "import x from '../../elsewhere/x.js'"
expect_fail "kit/far.js:1: imports '../../elsewhere/x.js', which is outside the folders of the layer table"
rm "$tree/src/kit/far.js"

expect_pass
echo "check-web-layers: 1 passed, 0 failed"
