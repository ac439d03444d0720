#!/bin/sh
# The installed desktop integration: the entry and the metainfo file validate, the entry's icon
# is in the hicolor theme at every size under the bundle id, and the firewalls get their names
# for the two ports.
# Usage: installed_entry_test.sh <build folder> <bundle id>
set -eu
build=$1
id=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
share="$stage/usr/share"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

entry="$share/applications/$id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -qx "Icon=$id" "$entry" || fail "the entry names the icon $id"
appstreamcli validate --no-net --explain "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
for size in 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || { fail "missing $png"; continue; }
  # The PNG header's width and height.
  dims=$(od -An --endian=big -tu4 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
  [ "$dims" = "$size $size" ] || fail "$png is not ${size}x${size} ($dims)"
done
[ -f "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "missing the scalable icon"
grep -q '^ports=38888/tcp|38890/udp$' "$stage/usr/etc/ufw/applications.d/velmaren" 2>/dev/null ||
  grep -q '^ports=38888/tcp|38890/udp$' "$stage/etc/ufw/applications.d/velmaren" || fail "the ufw profile"
grep -q 'port protocol="udp" port="38890"' "$stage/usr/lib/firewalld/services/velmaren.xml" || fail "the firewalld service"

if [ "$failed" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
