#!/bin/sh
# SPDX-License-Identifier: MIT
# vornfs beside mtools and quenz, side by side on FAT16 images of 64 MiB:
# cp of 100 files (100 bytes to 20 KiB) onto a vornfs mount against one
# mcopy of them (and fusefat's mount, where fusefat is installed), and rm
# of them on the mount against quenz erasing them.
# The mount is made once (-o create_table) and kept for all its runs; each
# timed run starts from the same state (hyperfine --prepare).
#
#   bench/vornfs.sh [BUILD-DIR]
#
# BUILD-DIR holds bin/vornfs, bin/quenz and bin/command.com (default:
# build). Needs root (FUSE), /dev/fuse, fusermount3, mkfs.fat, mtools and
# hyperfine; works in /dev/shm when it can. VORN_NO_FLUSH is left as the
# caller has it.
set -eu

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "${TMPDIR:-$scratch}/vorn-bench.XXXXXX")
mnt=$work/mnt
peer=$work/peer
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u "$mnt"
  mountpoint -q "$peer" 2>/dev/null && fusermount3 -u "$peer"
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

export HOME="$work" MTOOLSRC="$work/mtoolsrc" MCWD="$work/mcwd" LC_ALL=C
export COMSPEC="$bin/command.com"
printf 'mtools_skip_check=1\ndrive c: file="%s/q.img"\n' "$work" >"$MTOOLSRC"
printf 'C:/\n' >"$MCWD"
mkdir -p "$work/files" "$mnt" "$peer"
i=1
while [ $i -le 100 ]; do
  head -c $(( (i * 7919) % 20000 + 100 )) /dev/urandom >"$work/files/f$i.dat"
  i=$((i + 1))
done
mkfs.fat -C -F 16 "$work/base.img" 65536 >/dev/null
cp "$work/base.img" "$work/q.img"
"$bin/quenz" 'C:\NOSUCH.DAT' >/dev/null || true  # builds the table
cp "$work/q.img" "$work/base.img"
mcopy -i "$work/q.img" "$work"/files/* ::/
cp "$work/q.img" "$work/filled.img"
cp "$work/base.img" "$work/m.img"
cp "$work/base.img" "$work/v.img"
"$bin/vornfs" "$work/v.img" "$mnt"
# Debian's FUSE FAT driver (fusefat), where it is installed, on a copy of
# its own, for the copy only: after twenty rounds of copies and removals
# its volume takes no more files.
have_peer=
if command -v fusefat >/dev/null 2>&1; then
  cp "$work/base.img" "$work/p.img"
  fusefat -o rw+ "$work/p.img" "$peer" >/dev/null 2>&1 && have_peer=1
fi

echo "== cp of 100 files onto the mount, against mcopy (and fusefat where installed)"
set -- --prepare "sh -c 'rm -f $mnt/*.dat'" -n "cp onto vornfs" "sh -c 'cp $work/files/* $mnt/'" \
  --prepare "cp $work/base.img $work/m.img" -n "mcopy" "sh -c 'mcopy -i $work/m.img $work/files/* ::/'"
if [ -n "$have_peer" ]; then
  set -- "$@" --prepare "sh -c 'rm -f $peer/*.dat'" -n "cp onto fusefat" "sh -c 'cp $work/files/* $peer/'"
fi
hyperfine -N -w 2 -r 20 "$@"

echo "== rm of 100 files on the mount, against quenz"
set -- --prepare "sh -c 'cp $work/files/* $mnt/'" -n "rm on vornfs" "sh -c 'rm $mnt/*.dat'" \
  --prepare "cp $work/filled.img $work/q.img" -n "quenz" "$bin/quenz C:\\*.DAT"
hyperfine -N -w 2 -r 20 "$@"
