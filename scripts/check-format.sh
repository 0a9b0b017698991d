#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails, naming the files, when a C++ source is not laid out as .clang-format
# says (clang-format -i FILE lays it out).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is needed (Debian package clang-format)" >&2; exit 1; }
status=0
while IFS= read -r file; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    echo "not laid out by .clang-format: $file" >&2
    status=1
  fi
done < <(git ls-files '*.cpp' '*.h')
exit $status
