#!/usr/bin/env bash
# Sets up, builds and runs the program.
#   scripts/run.sh              run on this computer's network (it answers peers, scans the LAN)
#   scripts/run.sh --isolated   run inside a fresh network namespace with only loopback (root),
#                               for a try-out that cannot reach any other host
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
program=build/src/program/velmaren
if [ "${1:-}" = "--isolated" ]; then
  shift
  exec unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$program" "$@"
fi
exec "$program" "$@"
