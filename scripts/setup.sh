#!/usr/bin/env bash
# Installs everything the build, the tests and the pages need, on Debian 12 as root.
# Idempotent: a second run installs nothing new.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libssl-dev nlohmann-json3-dev libbrotli-dev libsecret-1-dev sqlite3
  libgtest-dev libgmock-dev
  libpng-dev libglib2.0-bin
  iproute2 curl minisign
  clang libclang-rt-14-dev
  wrk nginx openssh-server openssh-client
  # the folder benchmark's reference, tar | nc
  netcat-openbsd
  chromium fonts-wqy-microhei
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev
  # the tray's look for an X11 tray manager (_NET_SYSTEM_TRAY_S<n>)
  libxcb1-dev
  xvfb xauth xdotool xclip x11-utils imagemagick dbus desktop-file-utils
  # the check of the installed metainfo file (appstreamcli validate)
  appstream
  # a window manager for the chat popup's keep-on-top check (_NET_WM_STATE_ABOVE)
  openbox
  python3 python3-xlib python3-dbus python3-gi
  xdg-utils
  fonts-noto-cjk fontconfig
  # the pages' logo generator, web/scripts/make-logos.sh
  librsvg2-bin pngquant
)
# Node for the browser test; a Node from elsewhere that is already installed is kept (its npm
# comes with it, and Debian's npm would conflict with it).
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser test's driver (puppeteer-core; it uses /usr/bin/chromium and downloads no browser).
if [ -f tests/browser/package-lock.json ]; then
  (cd tests/browser && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi

# The end-to-end driver: a DevTools client for the program's own web engine (no browser).
if [ -f tests/e2e/package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund)
fi

# The pages: installed from the committed lock file once they exist.
if [ -f web/package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
