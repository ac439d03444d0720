#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the core again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the request parser under the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Modules include only the modules before them in the layer order; so do the pages' folders.
bash scripts/check-layers.sh
bash scripts/check-web-layers.sh

bash scripts/build.sh build
# A test that fails is run once more before it counts as failed: the end-to-end runs drive
# whole programs on a shared machine, where a deadline can pass under load. The first failure's
# output stays in the log, and a test that fails twice fails the run.
(cd build && ctest --output-on-failure --parallel "$jobs" --timeout 300 --repeat until-pass:2)

# The core only: the Qt program and the tests that drive it stay in the normal pass.
bash scripts/build.sh build-asan -DVELMAREN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVELMAREN_BUILD_BENCH=OFF \
  -DVELMAREN_BUILD_SHELL=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$jobs" --timeout 600 -LE e2e)

# The request parser under libFuzzer (clang, with ASan and UBSan) for 60 s, from the seeds,
# in a scratch corpus so that the tree stays clean.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAREN_BUILD_SHELL=OFF \
  -DVELMAREN_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_request_parser fuzz_peer_reply --parallel "$jobs"
fuzz_corpus=$(mktemp -d)
trap 'rm -rf "$fuzz_corpus"' EXIT
cp tests/fuzz/corpus/request_parser/* "$fuzz_corpus"/
build-fuzz/tests/fuzz/fuzz_request_parser -max_total_time=60 -dict=tests/fuzz/request_parser.dict \
  -artifact_prefix=build-fuzz/ "$fuzz_corpus"

# The peer client's reply parser under libFuzzer for 20 s, the same way.
reply_corpus=$(mktemp -d)
trap 'rm -rf "$fuzz_corpus" "$reply_corpus"' EXIT
cp tests/fuzz/corpus/peer_reply/* "$reply_corpus"/
build-fuzz/tests/fuzz/fuzz_peer_reply -max_total_time=20 -artifact_prefix=build-fuzz/ "$reply_corpus"
