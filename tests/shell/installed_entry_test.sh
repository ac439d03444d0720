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

# The file managers' send item: Dolphin's service menu (a KDE "Service", which
# desktop-file-validate reads as an application entry: only its complaints about the keys an
# application entry lacks are let through) and Nemo's action, each running the program with the
# selected files in the three languages.
menu="$share/kio/servicemenus/$id.desktop"
action="$share/nemo/actions/$id.nemo_action"
[ -x "$menu" ] || fail "the service menu $menu is installed executable"
desktop-file-validate "$menu" 2>&1 | grep -v -e 'the type is "Service" while this key is only valid for type "Application"' \
  -e 'contains value "all/all" which is an invalid MIME type' | grep . && fail "desktop-file-validate $menu"
/usr/bin/python3 - "$menu" "$action" <<'PY' || fail "the send items"
import sys
from gi.repository import GLib
names = {'': '用岚舟发送', 'zh_CN': '用岚舟发送', 'zh_TW': '用嵐舟傳送', 'en': 'Send with VelMaren'}
def check(path, group, extra):
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    assert keys.get_string(group, 'Exec') == 'velmaren --open %F', (path, keys.get_string(group, 'Exec'))
    for lang, name in names.items():
        got = keys.get_string(group, 'Name[%s]' % lang if lang else 'Name')
        assert got == name, (path, lang, got)
    for key, value in extra.items():
        assert keys.get_string(group, key) == value, (path, key, keys.get_string(group, key))
check(sys.argv[1], 'Desktop Action send', {})
menu = GLib.KeyFile()
menu.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
assert menu.get_string('Desktop Entry', 'Type') == 'Service' and menu.get_string('Desktop Entry', 'Actions') == 'send;'
check(sys.argv[2], 'Nemo Action', {'Selection': 'notnone', 'Extensions': 'any;', 'Active': 'true'})
PY

# Installing the program makes it the default opener of nothing: in a scratch XDG tree holding
# only this install, xdg-mime's default for text, folders and any file never names the entry.
# An entry that claims the types, beside it, is named: the tree would catch a claim.
xdg="$stage/xdg"
mkdir -p "$xdg/config" "$xdg/home/applications" "$xdg/claims/applications"
cp "$entry" "$xdg/claims/applications/"
export XDG_CONFIG_HOME="$xdg/config" XDG_CONFIG_DIRS="$xdg/config" XDG_DATA_HOME="$xdg/home"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID 2>/dev/null || true
defaults() {
  XDG_DATA_DIRS="$1" update-desktop-database "$1/applications"
  for type in text/plain inode/directory application/octet-stream; do
    printf '%s=%s\n' "$type" "$(XDG_DATA_DIRS="$1" xdg-mime query default "$type")"
  done
}
seen=$(defaults "$share")
echo "$seen"
echo "$seen" | grep -q "$id" && fail "the installed entry is a default opener"
claimed="$xdg/claims/applications/$id.desktop"
printf 'MimeType=application/octet-stream;text/plain;inode/directory;\n' >>"$claimed"
echo "$(defaults "$xdg/claims")" | grep -q "text/plain=$id.desktop" || fail "the scratch tree names an entry that claims text"

if [ "$failed" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
