#!/bin/sh
# SPDX-License-Identifier: MIT
# The speed figures side by side in one run: quenz against mtools' mdel on
# the aged layout of bench/aged.sh (and the same files in order) at 3,334
# and 30,000 files, with the image in memory (/dev/shm) and on the disk;
# one file on a 2 GiB image; and what a program's start costs (our static
# programs, mdel, an empty dynamic program), with the page faults of each.
#
#   bench/targets.sh [BUILD-DIR] [FOLDER-ON-DISK] [FILES...]
#
# BUILD-DIR holds bin/quenz and bin/command.com (default: build); FILES
# defaults to 3334 30000. Every timed run works on a fresh copy of its
# image, without a shell between hyperfine and the program (-N), with the
# flushes on.
#
# Needs mkfs.fat, fsck.fat, mtools, hyperfine, strace, python3, GNU time.
set -eu

build=${1:-build}
disk=${2:-/var/tmp}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
counts=${*:-3334 30000}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build/bin" && pwd)
PATH="/usr/sbin:/sbin:$PATH"

echo "== Aged layout and in order (bench/aged.sh)"
# shellcheck disable=SC2086
sh "$here/aged.sh" "$build" "$disk" $counts

. "$here/one_byte_files.sh"
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "${TMPDIR:-$scratch}/vorn-targets.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export HOME="$work" MTOOLSRC="$work/mtoolsrc" MCWD="$work/mcwd" MTOOLS_NO_VFAT=1 LC_ALL=C
export COMSPEC="$bin/command.com"
unset VORN_NO_FLUSH VORN_LOCK_WAIT VORN_LOCKED_IMAGES || true
printf 'mtools_skip_check=1\ndrive c: file="%s/run.img"\n' "$work" >"$MTOOLSRC"
printf 'C:/\n' >"$MCWD"

medians() { # JSON-EXPORT: "name median" a line, in milliseconds
    python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], "%.2f" % (r["median"] * 1000))
PY
}

echo
echo "== One file on a 2 GiB image (FAT16, 64 KiB clusters, the table made by a first run)"
fill_one_byte_image "$work" 1
"$bin/quenz" 'C:\NONE.TXT' </dev/null >/dev/null 2>&1 || true
mv "$work/run.img" "$work/base.img"
hyperfine -N -w 5 -r 100 --prepare "cp --sparse=always $work/base.img $work/run.img" --export-json "$work/one.json" \
    -n quenz "$bin/quenz 'C:\\BIG\\F0.DAT'" -n mdel "mdel c:/BIG/F0.DAT" >/dev/null 2>&1
medians "$work/one.json" | awk '{ t[$1] = $2 } END {
    printf "| quenz | mdel | quenz / mdel |\n|---|---|---|\n| %s | %s | %.2f |\n", t["quenz"], t["mdel"], t["quenz"] / t["mdel"] }'

echo
echo "== Program start (ms, medians of 200 runs; page faults and peak memory from GNU time)"
hyperfine -N -w 10 -r 200 --export-json "$work/start.json" \
    -n "quenz --version" "$bin/quenz --version" -n "command.com --version" "$bin/command.com --version" \
    -n "mdel -V" "mdel -V" -n "true (dynamic)" "true" >/dev/null 2>&1
python3 - "$work/start.json" "$bin" <<'PY'
import json, subprocess, sys
programs = {"quenz --version": [sys.argv[2] + "/quenz", "--version"],
            "command.com --version": [sys.argv[2] + "/command.com", "--version"],
            "mdel -V": ["mdel", "-V"], "true (dynamic)": ["true"]}
print("| program | start | page faults | peak KiB |")
print("|---|---|---|---|")
for r in json.load(open(sys.argv[1]))["results"]:
    out = subprocess.run(["/usr/bin/time", "-f", "%R %M"] + programs[r["command"]], capture_output=True, text=True)
    faults, peak = out.stderr.split()[-2:]
    print("| %s | %.2f | %s | %s |" % (r["command"], r["median"] * 1000, faults, peak))
PY
