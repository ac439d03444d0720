#!/usr/bin/env bash
# Sets up, builds and runs the desktop program.
#   scripts/run.sh              run on this computer's network (it answers peers, scans the LAN)
#   scripts/run.sh --isolated   run inside a fresh network namespace with only loopback (root),
#                               for a try-out that cannot reach any other host
#   scripts/run.sh --headless   run the program without windows (velmaren-headless)
# Without $DISPLAY (or a Wayland display) the desktop program runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
isolated=0
program=build/src/shell/velmaren
while [ $# -gt 0 ]; do
  case "$1" in
    --isolated) isolated=1; shift ;;
    --headless) program=build/src/program/velmaren-headless; shift ;;
    *) break ;;
  esac
done
command=("$program" "$@")
if [ "$program" = build/src/shell/velmaren ]; then
  # The web engine's sandbox refuses to run as root; an unprivileged user keeps it.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    command=(xvfb-run -a -s "-screen 0 1280x800x24" "${command[@]}")
  fi
fi
if [ "$isolated" = 1 ]; then
  exec unshare --net bash -c 'ip link set lo up && exec "$@"' bash "${command[@]}"
fi
exec "${command[@]}"
