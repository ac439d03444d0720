#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the core again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh build
(cd build && ctest --output-on-failure --parallel "$jobs" --timeout 300)

bash scripts/build.sh build-asan -DVELMAREN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVELMAREN_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$jobs" --timeout 600)
