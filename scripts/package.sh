#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs (the default RelWithDebInfo, stripped by cpack) in build-package/ and makes the Debian
# package there with cpack; prints the package's path.
#   scripts/package.sh
# Install it with: sudo apt-get install ./build-package/vorn-erase_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/require-packages.sh package
jobs=${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}  # VORN_JOBS caps the parallel jobs
cmake -S . -B build-package -DVORN_TESTS=OFF >/dev/null
cmake --build build-package -j "$jobs" >/dev/null
rm -f build-package/vorn-erase_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls "$(pwd)"/build-package/vorn-erase_*.deb
