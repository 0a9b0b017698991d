#!/bin/sh
# SPDX-License-Identifier: MIT
# quenz against mtools' mdel on an aged volume: one whose files, in
# directory order, lie in clusters far apart in the FAT (and so in
# different windows of the table), a third of them fragmented, as after
# years of writing and deleting. Side by side with hyperfine (-N, a fresh
# copy of the image before every run), with the image in memory (/dev/shm)
# and on the disk (/var/tmp, or FOLDER), and the writes and size checks
# quenz's own process makes on the image (strace), apart from those of the
# interpreter it starts.
#
#   bench/aged.sh [BUILD-DIR] [FOLDER-ON-DISK] [FILES...]
#
# BUILD-DIR holds bin/quenz and bin/command.com (default: build). FILES
# defaults to 3334. Up to 3,334 files the volume is a FAT16 image of 256 MiB
# with clusters of 8 KiB (the table spans 13 windows); above, one of about
# 1.9 GiB with clusters of 32 KiB (62,500 clusters, 25 windows; files of one
# cluster cannot be fragmented, so fewer are). Above 10,000 files the files
# are of 1 to 32 KB (one cluster each), so that sets A and B fit, and the
# comb takes only the room that is left. The image is built with mtools
# alone:
# - the table first (a quenz run that erases nothing), as on a volume that
#   has had it from the start;
# - set A, FILES files of 1 to 60 KB, into C:\BIG;
# - every other file of A deleted, and one file in C:\PAD that takes all
#   the room they left;
# - a comb: one-cluster files in C:\COMB, every other one deleted again;
# - set B, FILES / 2 files, into C:\BIG: each takes the slot of a deleted
#   file of A, so that in directory order A and B alternate, while B's
#   clusters lie beyond all of A's, the first of them spread over the
#   comb's one-cluster gaps (fragmented).
# The script prints what the layout holds (files, fragmented ones, the
# window changes the recording pass makes in directory order), checks that
# each command deletes every file and leaves the volume clean (mdir,
# fsck.fat -n), and prints the medians and their ratio. For comparison the
# same is measured on the files of set A alone, copied in order into an
# empty volume (what bench/run.sh measures, with files of 1 to 60 KB).
#
# VORN_AGED_IMAGES=FOLDER keeps the images built there and uses them again
# in later runs (building the one of 30,000 files takes minutes).
#
# Each time is the median of three rounds in which quenz and mdel take turns
# (40 runs each, 10 above 3,334 files), so that a change in the machine's load
# weighs on both alike.
#
# Needs mkfs.fat, fsck.fat, mtools, hyperfine, strace, python3.
set -eu

build=${1:-build}
disk=${2:-/var/tmp}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
counts=${*:-3334}
bin=$(cd "$build/bin" && pwd)
PATH="/usr/sbin:/sbin:$PATH"
export MTOOLS_NO_VFAT=1 LC_ALL=C
export COMSPEC="$bin/command.com"
unset VORN_NO_FLUSH VORN_LOCK_WAIT VORN_LOCKED_IMAGES || true

# Points mtools at $work/run.img.
use_folder() {
    work=$1
    export HOME="$work" MTOOLSRC="$work/mtoolsrc" MCWD="$work/mcwd"
    printf 'mtools_skip_check=1\ndrive c: file="%s/run.img"\n' "$work" >"$MTOOLSRC"
    printf 'C:/\n' >"$MCWD"
}

free_bytes() { mdir c:/ | sed -n 's/^ *\([0-9 ]*\) bytes free$/\1/p' | tr -d ' '; }

# Copies the files named on standard input (one a line, in that order)
# from $work/files into the DOS directory $1, in batches.
copy_in() {
    (cd "$work/files" && xargs -n 1000 sh -c 'dir=$1; shift; mcopy -D o "$@" "$dir"' sh "$1")
}
delete_named() { xargs -n 1000 sh -c 'mdel "$@"' sh; }

# $1 files of set $2 (names F$2NNNNN.DAT), sizes 1 to $most KB from a seed.
make_set() {
    awk -v n="$1" -v set="$2" -v seed="$3" -v most="$most" 'BEGIN {
        srand(seed)
        for (i = 0; i < n; i++) printf "F%s%05d.DAT %d\n", set, i, 1024 * (1 + int(rand() * most))
    }' | while read -r name size; do
        truncate -s "$size" "$work/files/$name"
        echo "$name"
    done
}

# An empty volume for $1 files, with the table.
format_volume() {
    rm -rf "$work/files" "$work/run.img"
    mkdir "$work/files"
    most=60
    [ "$1" -gt 10000 ] && most=32
    if [ "$1" -le 3334 ]; then
        mkfs.fat -C -F 16 -s 16 -S 512 "$work/run.img" 262144 >/dev/null
    else
        mkfs.fat -C -F 16 -s 64 -S 512 "$work/run.img" 2000000 >/dev/null
    fi
    cluster=$(( $(od -An -tu1 -j13 -N1 "$work/run.img") * 512 ))
    "$bin/quenz" 'C:\NONE.TXT' </dev/null >/dev/null 2>&1 || true
}

finish_image() {
    rm -rf "$work/files"
    if ! fsck.fat -n "$work/run.img" >"$work/fsck.out" 2>&1; then
        echo "the image is not clean:" >&2
        cat "$work/fsck.out" >&2
        exit 1
    fi
    mv "$work/run.img" "$work/base.img"
}

# For comparison: $1 files of the same sizes copied in order into C:\BIG
# of an empty volume (their clusters ascend in directory order).
build_in_order() {
    format_volume "$1"
    mmd c:/BIG
    make_set "$1" A 1 | copy_in c:/BIG/
    finish_image
}

# Builds $work/base.img with the aged layout of $1 live files in C:\BIG.
build_aged() {
    n=$1
    format_volume "$n"
    mmd c:/BIG c:/PAD c:/COMB
    make_set "$n" A 1 | copy_in c:/BIG/
    free0=$(free_bytes)
    awk -v n="$n" 'BEGIN { for (i = 1; i < n; i += 2) printf "c:/BIG/FA%05d.DAT\n", i }' | delete_named
    free1=$(free_bytes)
    truncate -s $((free1 - free0)) "$work/files/PAD.DAT"
    echo PAD.DAT | copy_in c:/PAD/
    # The comb: twice the clusters of the first four fifths of set B, as
    # one-cluster files, every other one deleted again.
    half=$((n / 2))
    make_set "$half" B 2 >"$work/set-b"
    comb=$(head -n $((half * 4 / 5)) "$work/set-b" | (cd "$work/files" && xargs stat -c %s) |
        awk -v c="$cluster" '{ k += int(($1 + c - 1) / c) } END { print 2 * k }')
    # No more than the room set B leaves.
    need=$( (cd "$work/files" && xargs stat -c %s <"$work/set-b") |
        awk -v c="$cluster" '{ k += int(($1 + c - 1) / c) } END { print k }')
    room=$(( $(free_bytes) / cluster - need - 16 ))
    [ "$comb" -gt "$room" ] && comb=$(( room > 0 ? room : 0 ))
    awk -v m="$comb" 'BEGIN { for (i = 0; i < m; i++) printf "C%06d.DAT\n", i }' | while read -r name; do
        printf x >"$work/files/$name"
        echo "$name"
    done | copy_in c:/COMB/
    awk -v m="$comb" 'BEGIN { for (i = 1; i < m; i += 2) printf "c:/COMB/C%06d.DAT\n", i }' | delete_named
    copy_in c:/BIG/ <"$work/set-b"
    finish_image
}

# What the layout holds: files in C:\BIG, fragmented ones, table windows,
# and the window changes of a recording pass through C:\BIG in directory
# order (each cluster's two entry bytes, a change whenever the window of
# the next byte is another).
describe() {
    python3 - "$1" <<'EOF'
import struct, sys
img = open(sys.argv[1], "rb").read()
bps, spc = struct.unpack_from("<HB", img, 11)
reserved, fats, root_entries, total16, _, spf = struct.unpack_from("<HBHHBH", img, 14)
fat = img[reserved * bps:(reserved + spf) * bps]
root = (reserved + fats * spf) * bps
first_data = root + root_entries * 32
link = lambda k: struct.unpack_from("<H", fat, 2 * k)[0]
def chain(k):
    out = []
    while 2 <= k < 0xFFF8 and len(out) < 70000:
        out.append(k)
        k = link(k)
    return out
def entries(offsets):
    for at in offsets:
        for i in range(0, bps * spc, 32):
            e = img[at + i:at + i + 32]
            if e[0] == 0:
                return
            yield e
big = next(e for e in (img[root + 32 * i:root + 32 * i + 32] for i in range(root_entries)) if e[:11] == b"BIG        ")
clusters = chain(struct.unpack_from("<H", big, 26)[0])
files = fragmented = changes = 0
window, windows_per_table = None, (spf * bps + 5119) // 5120
for e in entries(first_data + (k - 2) * bps * spc for k in clusters):
    if e[0] in (0xE5, 0x2E) or e[11] & 0x18:
        continue
    c = chain(struct.unpack_from("<H", e, 26)[0])
    files += 1
    fragmented += any(b != a + 1 for a, b in zip(c, c[1:]))
    for k in c:
        for x in (2 * k, 2 * k + 1):
            if x // 5120 != window:
                changes += window is not None
                window = x // 5120
print(f"{files} files, {fragmented} fragmented, {windows_per_table} table windows, "
      f"{changes} window changes in directory order")
EOF
}

# quenz's writes to the image and its size checks (fstat), by its own
# process and by the interpreter it starts, on a fresh copy.
count_calls() {
    cp --sparse=always "$work/base.img" "$work/run.img"
    strace -f -qq -y -e trace=pwrite64,write,fstat,newfstatat,fdatasync -o "$work/trace" \
        "$bin/quenz" 'C:\BIG\F*.DAT' >/dev/null 2>&1 || true
    awk -v image="$work/run.img>" '
        NR == 1 { top = $1 }
        index($0, image) {
            kind = $2 ~ /^(pwrite64|write)\(/ ? "w" : $2 ~ /^fdatasync\(/ ? "f" : "s"
            if ($1 == top) own[kind]++; else kids[kind]++
        }
        END { printf "%d %d %d %d %d %d\n", own["w"], own["s"], own["f"], kids["w"], kids["s"], kids["f"] }' "$work/trace"
}

check_deleted() {
    left=$(mdir -b c:/BIG 2>/dev/null | grep -c '\.DAT$' || true)
    if [ "$left" -ne 0 ] || ! fsck.fat -n "$work/run.img" >"$work/fsck.out" 2>&1; then
        echo "$1 left $left files or an unclean volume" >&2
        cat "$work/fsck.out" >&2
        exit 1
    fi
}

bench() { # FOLDER LABEL N LAYOUT (aged or in-order)
    use_folder "$(mktemp -d "$1/vorn-aged.XXXXXX")"
    n=$3
    kept="$aged_dir/$4-$n.img"
    if [ -f "$kept" ]; then
        cp --sparse=always "$kept" "$work/base.img"
    else
        "build_$(echo "$4" | tr - _)" "$n"
        cp --sparse=always "$work/base.img" "$kept"
    fi
    for tool in quenz mdel; do
        cp --sparse=always "$work/base.img" "$work/run.img"
        if [ $tool = quenz ]; then "$bin/quenz" 'C:\BIG\F*.DAT' >/dev/null 2>&1 || true; else mdel 'c:/BIG/F*.DAT'; fi
        check_deleted $tool
    done
    prepare="cp --sparse=always $work/base.img $work/run.img"
    [ "$1" != /dev/shm ] && prepare="sh -c '$prepare && sync -f $work/run.img'"
    runs=40
    [ "$n" -gt 3334 ] && runs=10
    for round in 1 2 3; do
        for tool in quenz mdel; do
            if [ $tool = quenz ]; then cmd="$bin/quenz 'C:\\BIG\\F*.DAT'"; else cmd="mdel c:/BIG/F*.DAT"; fi
            hyperfine -N -w 3 -r "$runs" --prepare "$prepare" --export-json "$work/$tool-$round.json" \
                -n $tool "$cmd" >"$work/hyperfine.out" 2>&1 || { cat "$work/hyperfine.out" >&2; exit 1; }
        done
    done
    set -- "$2" "$n" $(count_calls)
    python3 - "$work" "$@" <<'EOF'
import json, statistics, sys
runs = {tool: statistics.median(json.load(open(f"{sys.argv[1]}/{tool}-{r}.json"))["results"][0]["median"] * 1000
                                for r in (1, 2, 3)) for tool in ("quenz", "mdel")}
label, n, ow, os_, of, kw, ks, kf = sys.argv[2:]
q, m = runs["quenz"], runs["mdel"]
print(f"| {n} | {label} | {q:.1f} | {m:.1f} | {q / m:.2f} | {ow} / {kw} | {os_} / {ks} | {of} / {kf} |")
EOF
    rm -rf "$work"
}

if [ -n "${VORN_AGED_IMAGES:-}" ]; then
    mkdir -p "$VORN_AGED_IMAGES"
    aged_dir=$(cd "$VORN_AGED_IMAGES" && pwd)
else
    aged_dir=$(mktemp -d "${TMPDIR:-/tmp}/vorn-aged-images.XXXXXX")
    trap 'rm -rf "$aged_dir"' EXIT INT TERM
fi
echo "ms, medians of three rounds; calls on the image by quenz's own process / by its interpreter"
echo "| files | image | quenz | mdel | quenz / mdel | writes | fstat | fdatasync |"
echo "|---|---|---|---|---|---|---|---|"
for n in $counts; do
    for place in /dev/shm "$disk"; do
        [ "$place" = /dev/shm ] && { [ -d /dev/shm ] && [ -w /dev/shm ] || continue; }
        label="in memory (/dev/shm)"
        [ "$place" != /dev/shm ] && label="on disk ($place)"
        bench "$place" "aged, $label" "$n" aged
        bench "$place" "in order, $label" "$n" in-order
    done
    echo "  aged layout at $n: $(describe "$aged_dir/aged-$n.img")"
    echo "  in order at $n: $(describe "$aged_dir/in-order-$n.img")"
done
