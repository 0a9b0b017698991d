#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job, shown end to end on a floppy image of its own: make a
# 1.44 MB FAT12 image with a few files, one of them fragmented, point drive
# A: at it (through a configuration of the demo's own, leaving yours alone),
# erase the files through quenz, which records their chains first, and bring
# them back with unquenz; beside it, the same files erased without the
# table, where the fragmented one can only be guessed; and, where FUSE can
# be used (root, /dev/fuse), the image mounted with vornfs, files removed
# there with rm and brought back.
#   scripts/demo.sh              builds the tools in build-demo/ and uses them
#   scripts/demo.sh --bin DIR    uses the installed tools in DIR (e.g. /usr/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/require-packages.sh
root=$(pwd)
if [ "${1:-}" = --bin ]; then
  bin=$(cd "${2:?--bin needs the folder of the installed programs}" && pwd)
else
  jobs=${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}
  cmake -S . -B build-demo -DVORN_TESTS=OFF >/dev/null
  cmake --build build-demo -j "$jobs" >/dev/null
  bin=$root/build-demo/bin
fi
for program in quenz unquenz; do
  [ -x "$bin/$program" ] || { echo "no $program in $bin" >&2; exit 1; }
done

work=$root/demo
rm -rf "$work"
mkdir -p "$work"
# Drive A: is the demo's image and B: a copy of it; the current drive and
# directory live in the demo folder too, so ~/.mcwd is never touched.
export MTOOLSRC=$work/mtoolsrc MCWD=$work/mcwd MTOOLS_NO_VFAT=1
export PATH="$bin:$PATH"
unset COMSPEC
printf 'mtools_skip_check=1\ndrive a: file="%s"\ndrive b: file="%s"\n' "$work/floppy.img" "$work/copy.img" >"$MTOOLSRC"
mkfs.fat -C -F 12 -n VORNDEMO "$work/floppy.img" 1440 >/dev/null

step() { printf '\n== %s\n' "$1"; shift; printf '%s\n' "$@" | fold -s -w 78; echo; }

mmd a:/DOCS
for name in LETTER NOTES REPORT; do seq 1 2000 | sed "s/^/$name line /" >"$work/$name.TXT"; done
head -c 512 /dev/zero >"$work/PAD"
# The spacers are dated an hour back (mcopy -m keeps that date), as files
# written and deleted before REPORT.TXT would be: unquenz tells by the dates
# which of two erased entries was written later and owns a cluster both name.
touch -d '1 hour ago' "$work/PAD"
# LETTER and NOTES with a one-cluster spacer behind each; the spacers are
# removed again, so REPORT fills both gaps and goes on behind.
mcopy "$work/LETTER.TXT" a:/DOCS/; mcopy -m "$work/PAD" a:/PAD1
mcopy "$work/NOTES.TXT" a:/DOCS/; mcopy -m "$work/PAD" a:/PAD2
mdel a:/PAD1 a:/PAD2
mcopy "$work/REPORT.TXT" a:/DOCS/
echo "keep me" >"$work/README.DOC"
mcopy "$work/README.DOC" a:/DOCS/
cp "$work/floppy.img" "$work/copy.img"

step "The files: mdir -a A:/DOCS" \
  "Three text files of 2000 lines each and one small document on a fresh FAT12 floppy image."
mdir -a a:/DOCS

step "REPORT.TXT is fragmented: mshowfat A:/DOCS/*.TXT" \
  "Each file's clusters, as the FAT chains them. REPORT.TXT fills two one-cluster gaps, behind LETTER.TXT and behind NOTES.TXT, and goes on after NOTES.TXT: its clusters are not in a row."
mshowfat a:/DOCS/LETTER.TXT a:/DOCS/NOTES.TXT a:/DOCS/REPORT.TXT

step "quenz 'A:\\DOCS\\*.TXT'" \
  "quenz copies the FAT links of every file it is about to erase into the table A:\\VORNFILE.TAB, then lets ERASE delete the files. It prints nothing when all went well; the directory is left with README.DOC."
quenz 'A:\DOCS\*.TXT'
mdir -a a:/DOCS

step "What quenz recorded: unquenz 'A:\\DOCS\\*.TXT' /LIST" \
  "One line per erased file (its first character is lost, hence the ?): each can come back by the chain the table holds for it."
unquenz 'A:\DOCS\*.TXT' /LIST || true

step "The same files erased without a table: mdel B:/DOCS/*.TXT" \
  "Drive B: is a copy of the image taken before the erase. mdel deletes the files there as any FAT tool would, with nothing recorded."
mdel 'b:/DOCS/*.TXT'
unquenz 'B:\DOCS\*.TXT' /LIST || true

step "Without the table, REPORT.TXT is out of reach: unquenz 'B:\\DOCS\\*.TXT' /ALL" \
  "A guess takes the start cluster and the free clusters after it. That serves the two files that lay in a row; for the fragmented REPORT.TXT the guess would run into NOTES.TXT's clusters, and unquenz says so rather than hand back another file's lines as REPORT.TXT."
unquenz 'B:\DOCS\*.TXT' /ALL || true
for name in LETTER NOTES REPORT; do
  back="#${name:1}.TXT"
  if mcopy -n "b:/DOCS/$back" "$work/guessed.txt" 2>/dev/null; then
    if cmp -s "$work/guessed.txt" "$work/$name.TXT"; then echo "$back is $name.TXT, byte for byte"; else echo "$back differs from $name.TXT"; fi
  else
    echo "$name.TXT did not come back"
  fi
done

step "By the table, every file comes back: unquenz 'A:\\DOCS\\*.TXT' /ALL" \
  "Each file is restored by the chain quenz recorded, with # as its first character, and compared with the original."
unquenz 'A:\DOCS\*.TXT' /ALL
mdir -a a:/DOCS
for name in LETTER NOTES REPORT; do
  back="#${name:1}.TXT"
  mcopy -n "a:/DOCS/$back" "$work/back.txt"
  if cmp -s "$work/back.txt" "$work/$name.TXT"; then echo "$back is $name.TXT, byte for byte"; else echo "$back differs from $name.TXT"; fi
done

step "Long names: quenz 'A:\\My Documents\\Annual Report 2024.txt'" \
  "With long names on (the rest of the demo keeps them off), mcopy writes 'Annual Report 2024.txt' as ANNUAL~1.TXT with long-name entries before it. One shell argument is one name for quenz: it records the file and hands it to ERASE in double quotes, and ERASE marks the long-name entries erased with it."
(
  unset MTOOLS_NO_VFAT
  mmd 'a:/My Documents'
  seq 1 1500 | sed 's/^/Annual report line /' >"$work/annual.txt"
  mcopy "$work/annual.txt" 'a:/My Documents/Annual Report 2024.txt'
  mdir -a 'a:/My Documents'
)
quenz 'A:\My Documents\Annual Report 2024.txt'
unquenz 'A:\My Documents' /LIST || true

step "It comes back with its long name: unquenz 'A:\\My Documents' /ALL" \
  "The checksum that the erased long-name entries keep decides the lost first character (A), so nothing is asked and no # is needed; the long-name entries are made live again after the chain and before the short entry."
unquenz 'A:\My Documents' /ALL
(
  unset MTOOLS_NO_VFAT
  mdir -a 'a:/My Documents'
  mcopy -n 'a:/My Documents/Annual Report 2024.txt' "$work/back.txt"
)
if cmp -s "$work/back.txt" "$work/annual.txt"; then echo "Annual Report 2024.txt is back, byte for byte"; else echo "Annual Report 2024.txt differs"; fi

if [ -x "$bin/vornfs" ] && [ -e /dev/fuse ] && [ "$(id -u)" = 0 ] && command -v fusermount3 >/dev/null 2>&1; then
  step "Every delete protected: vornfs A: demo/mnt, then plain rm" \
    "vornfs mounts the image as a folder. Files copied there with cp and removed with rm -r have their chains recorded in the table before anything is freed, as quenz records them; after fusermount3 -u, unquenz brings them back with their long names."
  mkdir -p "$work/mnt" "$work/letters" "$work/recovered"
  for n in 1 2 3; do seq 1 800 | sed "s/^/Letter $n, line /" >"$work/letters/Letter $n.txt"; done
  vornfs A: "$work/mnt"
  cp -r "$work/letters" "$work/mnt/Letters"
  ls -l "$work/mnt/Letters"
  rm -r "$work/mnt/Letters"
  fusermount3 -u "$work/mnt"
  # The daemon lets go of the image just after the unmount: unquenz waits
  # for its lock.
  unquenz 'A:\' /ALL /TO:"$work/recovered" | grep -i letter || true
  if diff -r "$work/letters" "$work/recovered/Letters"; then echo "The letters are back, byte for byte"; else echo "The letters differ"; fi
fi

step "fsck.fat -n: the volume is consistent" \
  "dosfstools checks the image (read-only): no lost clusters, no cross-linked files."
fsck.fat -n "$work/floppy.img"
echo
echo "The images and their drive configuration are in $work."
