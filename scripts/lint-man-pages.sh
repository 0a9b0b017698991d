#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when any of the given manual pages draws a warning from mandoc's
# lint or from groff's man renderer (as man -l shows them).
set -uo pipefail
status=0
for tool in mandoc groff; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed (Debian: mandoc, groff-base)" >&2; exit 1; }
done
for page in "$@"; do
  lint=$(mandoc -T lint -W all "$page" 2>&1)
  render=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$lint$render" ]; then
    printf '%s\n' "$lint" "$render" | sed '/^$/d' >&2
    status=1
  else
    echo "$page: clean"
  fi
done
exit $status
