#!/bin/sh
# SPDX-License-Identifier: MIT
# quenz beside mtools' mdel on a FAT32 image the size of an 8 GB card
# (mkfs.fat defaults: 4 KiB clusters, 2,093,057 of them, one FAT copy, and
# so the table, of 8 MiB) holding 30,000 one-byte files in C:\BIG, side by
# side (hyperfine), with a table present; and quenz's first run, which
# builds the table before it records and erases.
#
#   bench/fat32.sh [BUILD-DIR] [FILE-COUNT]
#
# BUILD-DIR holds bin/quenz and bin/command.com (default: build); the count
# defaults to 30000. Every timed run works on a fresh copy of the image.
# After one run of each command the script checks that every file is gone
# (mdir) and that fsck.fat -n finds the volume clean, its FSInfo free count
# included, and stops when either fails. Times are hyperfine's medians,
# without a shell (-N), of the pattern F*.DAT, which makes neither program
# ask first.
#
# Needs mkfs.fat, fsck.fat, mtools and hyperfine; runs in a temporary folder
# of its own (HOME, MTOOLSRC and MCWD point there), in /dev/shm when it can.
set -eu

build=${1:-build}
count=${2:-30000}
bin=$(cd "$build/bin" && pwd)
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "${TMPDIR:-$scratch}/vorn-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

export HOME="$work" MTOOLSRC="$work/mtoolsrc" MCWD="$work/mcwd" MTOOLS_NO_VFAT=1 LC_ALL=C
export COMSPEC="$bin/command.com"
unset VORN_LOCK_WAIT VORN_LOCKED_IMAGES || true
printf 'mtools_skip_check=1\ndrive c: file="%s/run.img"\n' "$work" >"$MTOOLSRC"
printf 'C:/\n' >"$MCWD"
PATH="/usr/sbin:/sbin:$PATH"
. "$(dirname "$0")/one_byte_files.sh"

# The image: 8 GiB, sparse, FAT32 as mkfs.fat makes it.
mkfs.fat -C -F 32 -S 512 "$work/run.img" 8388608 >/dev/null
fill_one_byte_files "$work" "$count"
printf x >"$work/x"
mcopy "$work/x" c:/X.DAT
mv "$work/run.img" "$work/bare.img"
# The same with a table: quenz erases X.DAT once.
cp --sparse=always "$work/bare.img" "$work/run.img"
"$bin/quenz" 'C:\X.DAT' >/dev/null
mv "$work/run.img" "$work/table.img"

# time NAME BASE COMMAND: the median of COMMAND over fresh copies of BASE.
time_on() {
    cp --sparse=always "$work/$2.img" "$work/run.img"
    sh -c "$3" >/dev/null 2>&1 </dev/null || true
    check_deleted "$1" "$count"
    hyperfine -N --style none --warmup 2 --runs 15 --prepare "cp --sparse=always $work/$2.img $work/run.img" \
        --export-json "$work/$1.json" "$3" >/dev/null 2>&1
    median "$work/$1.json"
}

quenz_cmd="$bin/quenz 'C:\\BIG\\F*.DAT'"
mdel_cmd="mdel c:/BIG/F*.DAT"
fat=$(od -An -tu4 -j36 -N4 "$work/bare.img" | tr -d ' ')
printf 'FAT32, %s files in C:\\BIG, one FAT copy (the table) %d bytes\n' "$count" $((fat * 512))
q=$(time_on quenz table "$quenz_cmd")
m=$(time_on mdel table "$mdel_cmd")
first=$(time_on first bare "$quenz_cmd")
# The table's creation alone: quenz erasing one file, with and without one.
one="$bin/quenz 'C:\\BIG\\F0.DAT'"
cp --sparse=always "$work/bare.img" "$work/run.img"
hyperfine -N --style none --warmup 2 --runs 15 --prepare "cp --sparse=always $work/bare.img $work/run.img" \
    --export-json "$work/one-bare.json" "$one" >/dev/null 2>&1
hyperfine -N --style none --warmup 2 --runs 15 --prepare "cp --sparse=always $work/table.img $work/run.img" \
    --export-json "$work/one-table.json" "$one" >/dev/null 2>&1
printf '%-34s %10s ms\n' "quenz, table present" "$q" "mdel, table present" "$m" \
    "quenz, first run (builds the table)" "$first"
printf 'quenz / mdel: %.2f\n' "$(echo "$q / $m" | bc -l)"
printf 'the table built: quenz erasing one file takes %s ms without a table, %s ms with one\n' \
    "$(median "$work/one-bare.json")" "$(median "$work/one-table.json")"
