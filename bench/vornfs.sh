#!/bin/sh
# SPDX-License-Identifier: MIT
# vornfs beside mtools, quenz and Debian's FUSE FAT driver (fusefat, where
# it is installed), side by side on FAT16 images of 64 MiB (2 KiB clusters):
#
# - cp of 100 files (100 bytes to 20 KiB) onto a vornfs mount, against one
#   mcopy of them and cp onto a fusefat mount; rm of them on the mount
#   against quenz erasing them. The vornfs mount is made once and kept for
#   all its runs. Beside them, where cc and libfuse3's headers are at hand,
#   the same cp and rm onto bench/null_fuse.c, a FUSE file system that keeps
#   names and sizes and drops the data: the kernel's round trips alone, the
#   floor under any FUSE driver on the machine.
# - tar -x of the project's source (git archive of HEAD, or the tree without
#   its build folders) onto each mount, and rm -rf of it. Every run mounts a
#   fresh copy of the image first (of the empty one for tar, of one that
#   holds the tree for rm -rf), for both drivers alike: fusefat takes few
#   rounds on one volume.
#
# What a timed run includes: the command alone (sh -c and the program).
# Mounting, unmounting, copying images and the removals or copies that set
# the state up are hyperfine's --prepare, untimed; so is what a vornfs mount
# still holds from them (a statfs, stat -f, ends every prepare: vornfs
# writes back what it holds at a statfs, with its barriers). A vornfs mount
# holds the writes of a command for up to a second after it returns: the
# rows "..., written back" end with that statfs, so that they time the
# command until its changes are on the image, as mcopy's and quenz's are
# when they exit. fusefat refuses chown and chmod (tar says so for every
# file and fails; the files are written) and some rmdirs: its rows ignore
# those failures.
# Wall time on a shared machine moves with its load; hyperfine's User and
# System are the command's own CPU time, and a later part gives the vornfs
# daemon's CPU time (user and system, /proc/PID/schedstat) for each kind of
# run, which the load moves much less. The last part gives every median,
# the command's own CPU time and the ratios side by side.
#
#   bench/vornfs.sh [BUILD-DIR]
#
# BUILD-DIR holds bin/vornfs, bin/quenz and bin/command.com (default:
# build). Needs root (FUSE), /dev/fuse, fusermount3, mkfs.fat, mtools, tar
# and hyperfine; works in /dev/shm when it can. VORN_NO_FLUSH is left as the
# caller has it.
set -eu

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_tree=$(cd "$(dirname "$0")/.." && pwd)
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "${TMPDIR:-$scratch}/vorn-bench.XXXXXX")
mnt=$work/mnt
peer=$work/peer
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u "$mnt"
  mountpoint -q "$peer" 2>/dev/null && fusermount3 -u "$peer"
  mountpoint -q "$work/null" 2>/dev/null && fusermount3 -u "$work/null"
  # Unmounted, the daemons write back and exit before the images go.
  sleep 1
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
if ! git -C "$source_tree" archive -o "$work/src.tar" HEAD 2>/dev/null; then
  tar -C "$source_tree" --exclude='./build*' --exclude=./.git -cf "$work/src.tar" .
fi
mkfs.fat -C -F 16 "$work/base.img" 65536 >/dev/null
cp "$work/base.img" "$work/q.img"
"$bin/quenz" 'C:\NOSUCH.DAT' >/dev/null || true  # builds the table
cp "$work/q.img" "$work/base.img"
mcopy -i "$work/q.img" "$work"/files/* ::/
cp "$work/q.img" "$work/filled.img"
cp "$work/base.img" "$work/m.img"

have_peer=
command -v fusefat >/dev/null 2>&1 && have_peer=1
# The floor under any FUSE file system here (bench/null_fuse.c: names and
# sizes kept, data dropped, one thread), where a C compiler and libfuse3's
# headers are at hand.
null=$work/null
have_null=
if command -v cc >/dev/null 2>&1 && pkg-config --exists fuse3 2>/dev/null &&
  cc -O2 -o "$work/null_fuse" "$here/null_fuse.c" $(pkg-config --cflags --libs fuse3) 2>/dev/null; then
  mkdir -p "$null"
  "$work/null_fuse" "$null" &
  null_daemon=$!
  while ! mountpoint -q "$null"; do sleep 0.1; done
  have_null=1
fi

# The images that hold the tree, made once through each driver.
cp "$work/base.img" "$work/tree.img"
"$bin/vornfs" "$work/tree.img" "$mnt"
mkdir "$mnt/src" && tar -xf "$work/src.tar" -C "$mnt/src"
fusermount3 -u "$mnt"
if [ -n "$have_peer" ]; then
  cp "$work/base.img" "$work/peer-tree.img"
  fusefat -o rw+ "$work/peer-tree.img" "$peer" >/dev/null 2>&1
  mkdir "$peer/src" && tar -xf "$work/src.tar" -C "$peer/src" 2>/dev/null || true
  fusermount3 -u "$peer"
fi
sleep 1

# A prepare that mounts a fresh copy of image $2 at $3 through driver $1
# (each copy a new file: a daemon still ending keeps the old one).
fresh() {
  if [ "$1" = vornfs ]; then mount="$bin/vornfs $work/run.img $3"; else mount="fusefat -o rw+ $work/run.img $3"; fi
  echo "sh -c 'fusermount3 -u $3 2>/dev/null; rm -f $work/run.img; cp $work/$2 $work/run.img && $mount >/dev/null 2>&1'"
}

echo "== cp of 100 files onto the mount, against mcopy (and fusefat where installed)"
cp "$work/base.img" "$work/v.img"
"$bin/vornfs" "$work/v.img" "$mnt"
set -- --prepare "sh -c 'rm -f $mnt/*.dat; stat -f $mnt >/dev/null'" -n "cp onto vornfs" "sh -c 'cp $work/files/* $mnt/'" \
  --prepare "sh -c 'rm -f $mnt/*.dat; stat -f $mnt >/dev/null'" -n "cp onto vornfs, written back" \
  "sh -c 'cp $work/files/* $mnt/ && stat -f $mnt >/dev/null'" \
  --prepare "cp $work/base.img $work/m.img" -n "mcopy" "sh -c 'mcopy -i $work/m.img $work/files/* ::/'"
if [ -n "$have_peer" ]; then
  cp "$work/base.img" "$work/p.img"
  fusefat -o rw+ "$work/p.img" "$peer" >/dev/null 2>&1
  set -- "$@" --prepare "sh -c 'rm -f $peer/*.dat'" -n "cp onto fusefat" "sh -c 'cp $work/files/* $peer/'"
fi
if [ -n "$have_null" ]; then
  set -- "$@" --prepare "sh -c 'rm -f $null/*.dat'" -n "cp onto the null FUSE file system" "sh -c 'cp $work/files/* $null/'"
fi
hyperfine -N -w 2 -r 20 --export-json "$work/cp.json" "$@"
if [ -n "$have_peer" ]; then fusermount3 -u "$peer"; fi

echo "== rm of 100 files on the mount, against quenz"
set -- --prepare "sh -c 'cp $work/files/* $mnt/; stat -f $mnt >/dev/null'" -n "rm on vornfs" "sh -c 'rm $mnt/*.dat'" \
  --prepare "sh -c 'cp $work/files/* $mnt/; stat -f $mnt >/dev/null'" -n "rm on vornfs, written back" \
  "sh -c 'rm $mnt/*.dat && stat -f $mnt >/dev/null'" \
  --prepare "cp $work/filled.img $work/q.img" -n "quenz" "$bin/quenz C:\\*.DAT"
if [ -n "$have_null" ]; then
  set -- "$@" --prepare "sh -c 'cp $work/files/* $null/'" -n "rm on the null FUSE file system" "sh -c 'rm $null/*.dat'"
fi
hyperfine -N -w 2 -r 20 --export-json "$work/rm.json" "$@"
if [ -n "$have_null" ]; then
  fusermount3 -u "$null"
  wait "$null_daemon" || true
fi
fusermount3 -u "$mnt"

echo "== tar -x of the project's source ($(tar -tf "$work/src.tar" | grep -vc '/$') files) onto a fresh mount, against fusefat"
untar="mkdir $mnt/src && tar -xf $work/src.tar -C $mnt/src"
set -- --prepare "$(fresh vornfs base.img "$mnt")" -n "tar -x onto vornfs" "sh -c '$untar'" \
  --prepare "$(fresh vornfs base.img "$mnt")" -n "tar -x onto vornfs, written back" \
  "sh -c '$untar && stat -f $mnt >/dev/null'"
if [ -n "$have_peer" ]; then
  set -- "$@" --prepare "$(fresh fusefat base.img "$peer")" -n "tar -x onto fusefat" \
    "sh -c 'mkdir $peer/src && tar -xf $work/src.tar -C $peer/src 2>/dev/null || true'"
fi
hyperfine -N -w 1 -r 10 --export-json "$work/tar.json" "$@"

echo "== rm -rf of the tree on a fresh mount, against fusefat"
set -- --prepare "$(fresh vornfs tree.img "$mnt")" -n "rm -rf on vornfs" "rm -rf $mnt/src" \
  --prepare "$(fresh vornfs tree.img "$mnt")" -n "rm -rf on vornfs, written back" \
  "sh -c 'rm -rf $mnt/src && stat -f $mnt >/dev/null'"
if [ -n "$have_peer" ]; then
  set -- "$@" --prepare "$(fresh fusefat peer-tree.img "$peer")" -n "rm -rf on fusefat" \
    "sh -c 'rm -rf $peer/src 2>/dev/null || true'"
fi
hyperfine -N -w 1 -r 10 --export-json "$work/rmrf.json" "$@"
mountpoint -q "$mnt" && fusermount3 -u "$mnt"
mountpoint -q "$peer" && fusermount3 -u "$peer"
sleep 1

echo "== the vornfs daemon's CPU time (user and system) for each kind of run, written back"
# One mount in the foreground of a background job, so that its process is
# known; 20 runs of each, prepared as above, the mean given.
rm -f "$work/run.img"
cp "$work/base.img" "$work/run.img"
"$bin/vornfs" -f "$work/run.img" "$mnt" &
daemon=$!
while ! mountpoint -q "$mnt"; do sleep 0.1; done
ran() { cut -d' ' -f1 "/proc/$daemon/schedstat"; }
cpu_per_run() {
  total=0
  n=0
  while [ $n -lt 20 ]; do
    sh -c "$2"
    stat -f "$mnt" >/dev/null
    before=$(ran)
    sh -c "$3"
    stat -f "$mnt" >/dev/null
    total=$((total + $(ran) - before))
    n=$((n + 1))
  done
  printf '%-8s %6d us a run\n' "$1" $((total / 20 / 1000))
}
cpu_per_run "cp" "rm -f $mnt/*.dat" "cp $work/files/* $mnt/"
cpu_per_run "rm" "cp $work/files/* $mnt/" "rm $mnt/*.dat"
cpu_per_run "tar -x" "rm -rf $mnt/src" "$untar"
cpu_per_run "rm -rf" "rm -rf $mnt/src; $untar" "rm -rf $mnt/src"
fusermount3 -u "$mnt"
wait "$daemon"

echo "== medians (ms), the command's own CPU time (user + system, mean ms) and the ratios"
python3 - "$work" <<'SUMMARY'
import json, sys
rows = {}
for part in ("cp", "rm", "tar", "rmrf"):
    for r in json.load(open(f"{sys.argv[1]}/{part}.json"))["results"]:
        rows[r["command"]] = r
        print(f"{r['command']:34} {r['median'] * 1000:8.1f} {(r['user'] + r['system']) * 1000:7.1f}")
def ratio(a, b):
    return f"{rows[a]['median'] / rows[b]['median']:.1f}" if a in rows and b in rows else "-"
for mine in ("cp onto vornfs", "cp onto vornfs, written back"):
    print(f"{mine}: {ratio(mine, 'mcopy')} x mcopy, fusefat {ratio('cp onto fusefat', mine)} x")
print(f"cp onto the null FUSE file system: {ratio('cp onto the null FUSE file system', 'mcopy')} x mcopy")
for mine in ("rm on vornfs", "rm on vornfs, written back", "rm on the null FUSE file system"):
    print(f"{mine}: {ratio(mine, 'quenz')} x quenz")
for mine in ("tar -x onto vornfs", "tar -x onto vornfs, written back"):
    print(f"{mine}: fusefat {ratio('tar -x onto fusefat', mine)} x")
for mine in ("rm -rf on vornfs", "rm -rf on vornfs, written back"):
    print(f"{mine}: fusefat {ratio('rm -rf on fusefat', mine)} x")
SUMMARY
