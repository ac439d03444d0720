#!/usr/bin/env bash
# Sets up, builds and runs the program. Until the desktop shell lands, this runs the core's
# self-check: the core's test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
(cd build && ctest --output-on-failure --parallel "$(nproc)" -L core)
