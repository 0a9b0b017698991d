#!/usr/bin/env bash
# The main job, shown end to end on a floppy image of its own: build the
# tools, make a 1.44 MB FAT12 image with a few files, point drive A: at it
# (through a configuration of the demo's own, leaving yours alone), and
# erase files in it through quenz, which records their chains first, and
# bring them back with unquenz.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/require-packages.sh
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-demo -DVORN_TESTS=OFF >/dev/null
cmake --build build-demo -j "$jobs" >/dev/null
bin=$root/build-demo/bin

work=$root/demo
rm -rf "$work"
mkdir -p "$work"
# Drive A: is the demo's image; the current drive and directory live in the
# demo folder too, so ~/.mcwd is never touched.
export MTOOLSRC=$work/mtoolsrc MCWD=$work/mcwd MTOOLS_NO_VFAT=1
export PATH="$bin:$PATH"
unset COMSPEC
printf 'mtools_skip_check=1\ndrive a: file="%s"\n' "$work/floppy.img" >"$MTOOLSRC"
mkfs.fat -C -F 12 -n VORNDEMO "$work/floppy.img" 1440 >/dev/null

mmd a:/DOCS
for name in LETTER NOTES REPORT; do seq 1 2000 | sed "s/^/$name line /" >"$work/$name.TXT"; done
head -c 512 /dev/zero >"$work/PAD"
# LETTER and NOTES with a one-cluster spacer behind each; the spacers are
# removed again, so REPORT fills both gaps and goes on behind: a fragmented
# file, which only the table can bring back.
mcopy "$work/LETTER.TXT" a:/DOCS/; mcopy "$work/PAD" a:/PAD1
mcopy "$work/NOTES.TXT" a:/DOCS/; mcopy "$work/PAD" a:/PAD2
mdel a:/PAD1 a:/PAD2
mcopy "$work/REPORT.TXT" a:/DOCS/
echo "keep me" >"$work/README.DOC"
mcopy "$work/README.DOC" a:/DOCS/

step() { printf '\n== %s\n' "$*"; }
step "The image before: mdir -a A:/DOCS"
mdir -a a:/DOCS

step "quenz 'A:\\DOCS\\*.TXT'"
quenz 'A:\DOCS\*.TXT' || true

step "The image after: mdir -a A:/DOCS, and the root with the recovery table"
mdir -a a:/DOCS
mdir -a a:/

if mtype a:/VORNFILE.TAB >/dev/null 2>&1; then
  step "The first bytes of VORNFILE.TAB (the erased files' FAT links)"
  mcopy -n a:/VORNFILE.TAB "$work/VORNFILE.TAB"
  od -A d -t x1 "$work/VORNFILE.TAB" | head -8
fi

step "unquenz 'A:\\DOCS\\*.TXT' /LIST: how each erased file can come back"
unquenz 'A:\DOCS\*.TXT' /LIST || true

step "unquenz 'A:\\DOCS\\*.TXT' /ALL: every one restored by the table, with # as first character"
unquenz 'A:\DOCS\*.TXT' /ALL || true
mdir -a a:/DOCS
for name in LETTER NOTES REPORT; do
  back="#${name:1}.TXT"
  mcopy -n "a:/DOCS/$back" "$work/back.txt"
  if cmp -s "$work/back.txt" "$work/$name.TXT"; then echo "$back is $name.TXT, byte for byte"; else echo "$back differs from $name.TXT"; fi
done

step "fsck.fat -n: the volume is consistent"
fsck.fat -n "$work/floppy.img"
echo
echo "The image and its drive configuration are in $work."
