#!/bin/sh
# SPDX-License-Identifier: MIT
# What the flushes cost: quenz and our ERASE with their flushes (the
# default) and without (VORN_NO_FLUSH=1), beside mtools' mdel, with the
# image in memory (/dev/shm) and on the disk (/var/tmp, or FOLDER), and
# the flushes each run makes (strace).
#
#   bench/flush_cost.sh [BUILD-DIR] [FILE-COUNT] [FOLDER-ON-DISK]
#
# BUILD-DIR holds bin/quenz and bin/command.com (default: build); the count
# defaults to 3334 one-byte files in C:\BIG of a 2 GiB FAT16 image with
# clusters of 64 KiB, as bench/run.sh makes it. Every timed run works on a
# fresh copy of the image (hyperfine --prepare), without a shell between
# hyperfine and the program (-N).
#
# Needs mkfs.fat, mtools, hyperfine, strace.
set -eu

build=${1:-build}
count=${2:-3334}
disk=${3:-/var/tmp}
bin=$(cd "$build/bin" && pwd)
. "$(dirname "$0")/one_byte_files.sh"
PATH="/usr/sbin:/sbin:$PATH"

bench() { # LOCATION-FOLDER LABEL
    work=$(mktemp -d "$1/vorn-flush.XXXXXX")
    export HOME="$work" MTOOLSRC="$work/mtoolsrc" MCWD="$work/mcwd" MTOOLS_NO_VFAT=1 LC_ALL=C
    export COMSPEC="$bin/command.com"
    unset VORN_NO_FLUSH VORN_LOCK_WAIT VORN_LOCKED_IMAGES || true
    printf 'mtools_skip_check=1\ndrive c: file="%s/run.img"\n' "$work" >"$MTOOLSRC"
    printf 'C:/\n' >"$MCWD"
    fill_one_byte_image "$work" "$count"
    mv "$work/run.img" "$work/base.img"
    prepare="sh -c 'cp --sparse=always $work/base.img $work/run.img && sync -f $work/run.img'"

    sh -c "cp --sparse=always $work/base.img $work/run.img"
    flushes=$(strace -f -qq -e trace=fdatasync,fsync -o "$work/trace" "$bin/quenz" 'C:\BIG\F*.DAT' >/dev/null 2>&1;
              grep -c 'sync(' "$work/trace" || true)
    sh -c "cp --sparse=always $work/base.img $work/run.img"
    erase_flushes=$(strace -f -qq -e trace=fdatasync,fsync -o "$work/trace" "$bin/command.com" /c 'erase C:\BIG\F*.DAT' \
                    >/dev/null 2>&1; grep -c 'sync(' "$work/trace" || true)

    hyperfine -N -w 3 -r 30 --prepare "$prepare" --export-json "$work/t.json" \
        -n quenz "$bin/quenz 'C:\\BIG\\F*.DAT'" \
        -n "quenz, no flush" "env VORN_NO_FLUSH=1 $bin/quenz 'C:\\BIG\\F*.DAT'" \
        -n ERASE "$bin/command.com /c 'erase C:\\BIG\\F*.DAT'" \
        -n "ERASE, no flush" "env VORN_NO_FLUSH=1 $bin/command.com /c 'erase C:\\BIG\\F*.DAT'" \
        -n mdel "mdel c:/BIG/F*.DAT" >"$work/hyperfine.out" 2>&1 || { cat "$work/hyperfine.out" >&2; exit 1; }
    python3 - "$work/t.json" "$2" "$flushes" "$erase_flushes" <<'EOF'
import json, sys
runs = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
m = runs["mdel"]
print(f"| {sys.argv[2]} | {runs['quenz']:.1f} | {runs['quenz, no flush']:.1f} | {runs['ERASE']:.1f} | "
      f"{runs['ERASE, no flush']:.1f} | {m:.1f} | {runs['quenz'] / m:.2f} | {runs['quenz, no flush'] / m:.2f} | "
      f"{sys.argv[3]} / {sys.argv[4]} |")
EOF
    rm -rf "$work"
}

echo "files: $count (ms, medians; the env of the no-flush lines adds its own start, about 0.3 ms)"
echo "| image | quenz | quenz, no flush | ERASE | ERASE, no flush | mdel | quenz / mdel | no flush / mdel | flushes quenz / ERASE |"
echo "|---|---|---|---|---|---|---|---|---|"
[ -d /dev/shm ] && [ -w /dev/shm ] && bench /dev/shm "in memory (/dev/shm)"
bench "$disk" "on disk ($disk)"
