#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs the whole test suite.
#   scripts/test.sh            normal build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   scripts/test.sh --clang    the same build with clang++ in build-clang/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/require-packages.sh tests
dir=build
flags=()
if [ "${1:-}" = --clang ]; then
  . scripts/require-packages.sh clang
  dir=build-clang
  flags+=(-DCMAKE_CXX_COMPILER=clang++)
fi
if [ "${1:-}" = --sanitize ]; then
  dir=build-sanitize
  flags+=(-DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
jobs=${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}  # VORN_JOBS caps the parallel jobs
cmake -S . -B "$dir" -DVORN_TESTS=ON "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
cd "$dir"
ctest --output-on-failure -j "$jobs"
