#!/bin/sh
# SPDX-License-Identifier: MIT
# Brings back every erased file of one directory with unquenz, in place
# (/ALL) and as copies (/ALL /TO:), side by side with fatcat's extraction
# (fatcat IMG -x DIR -d, deleted files included) and The Sleuth Kit's
# tsk_recover (deleted files), and prints the median times, their ratios,
# each command's peak memory (/usr/bin/time -v) and the writes and flushes
# the in-place run makes on the image (strace).
#
#   bench/unquenz.sh [BUILD-DIR] [FILE-COUNT...]
#
# BUILD-DIR holds bin/quenz and bin/unquenz (default: build). The counts
# default to 3334 30000. Each count gets the image bench/run.sh builds (a
# FAT16 image of 2 GiB with clusters of 64 KiB holding that many one-byte
# files in C:\BIG), erased through quenz; every timed run works on a fresh
# copy of it and, where it writes files, into an empty folder. After one run
# of each command the script checks that every file came back (mdir and
# fsck.fat -n for the image restored in place, the folders' files byte for
# byte for the copies) and stops when one did not. Times are medians of
# hyperfine runs without a shell (-N).
#
# Needs mkfs.fat, fsck.fat, mtools, hyperfine, strace, fatcat, tsk_recover
# and GNU time; runs in a temporary folder of its own (HOME, MTOOLSRC and
# MCWD point there), in /dev/shm when it can.
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
counts=${*:-3334 30000}
bin=$(cd "$build/bin" && pwd)
. "$(dirname "$0")/one_byte_files.sh"
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "${TMPDIR:-$scratch}/vorn-unquenz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

export HOME="$work" MTOOLSRC="$work/mtoolsrc" MCWD="$work/mcwd" MTOOLS_NO_VFAT=1 LC_ALL=C
export COMSPEC="$bin/command.com"
unset VORN_LOCK_WAIT VORN_LOCKED_IMAGES VORN_NO_FLUSH || true
printf 'mtools_skip_check=1\ndrive c: file="%s/run.img"\n' "$work" >"$MTOOLSRC"
printf 'C:/\n' >"$MCWD"
printf 'Y\n' >"$work/yes"
PATH="/usr/sbin:/sbin:$PATH"

fresh() { cp --sparse=always "$work/base.img" "$work/run.img"; }
emptied() { rm -rf "$work/out" && mkdir "$work/out"; }

# Builds base.img with $1 one-byte files in C:\BIG, erased through quenz.
build_image() {
    rm -f "$work/base.img"
    fill_one_byte_image "$work" "$1"
    "$bin/quenz" 'C:\BIG\*.*' <"$work/yes" >/dev/null
    left=$(mdir -b c:/BIG 2>/dev/null | grep -c '\.DAT$' || true)
    [ "$left" -eq 0 ] || { echo "quenz left $left of $1 files" >&2; exit 1; }
    mv "$work/run.img" "$work/base.img"
}

# Every one of $2 files under folder $1 holds the one byte "x".
check_copies() {
    found=$(find "$work/out" -name '*.DAT' -type f | wc -l)
    wrong=$(find "$work/out" -name '*.DAT' -type f -exec cat {} + | tr -d x | wc -c)
    all=$(find "$work/out" -name '*.DAT' -type f -exec cat {} + | wc -c)
    if [ "$found" -ne "$2" ] || [ "$wrong" -ne 0 ] || [ "$all" -ne "$2" ]; then
        echo "$1 brought back $found of $2 files ($all bytes, $wrong of them wrong)" >&2
        exit 1
    fi
}

check_in_place() {
    back=$(mdir -b c:/BIG 2>/dev/null | grep -c '\.DAT$' || true)
    [ "$back" -eq "$1" ] || { echo "unquenz /ALL restored $back of $1 files" >&2; exit 1; }
    fsck.fat -n "$work/run.img" >"$work/fsck.out" 2>&1 || {
        echo "unquenz /ALL left the volume unclean:" >&2
        cat "$work/fsck.out" >&2
        exit 1
    }
}

# Peak memory in KiB of one run (/usr/bin/time -v); the command after the
# preparing command.
peak() {
    sh -c "$1"
    shift
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time.out" </dev/null || true
    sed -n 's/.*Maximum resident set size (kbytes): *//p' "$work/time.out"
}

median() { # NAME: the median of its run in hyperfine's JSON export, in milliseconds
    python3 - "$work/times.json" "$1" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    if r["command"] == sys.argv[2]:
        print("%.1f" % (r["median"] * 1000))
EOF
}

in_place="$bin/unquenz 'C:\\BIG\\*.*' /ALL"
copies="$bin/unquenz 'C:\\BIG\\*.*' /ALL /TO:$work/out"
fatcat_cmd="fatcat $work/run.img -x $work/out -d"
tsk_cmd="tsk_recover $work/run.img $work/out"

printf '%8s %10s %10s %10s %10s %9s %9s   %s\n' files "in place" "/TO:" fatcat tsk "place/fc" "/TO:/fc" \
    "peak KiB: in place, /TO:, fatcat, tsk; in-place writes, flushes"
results=""
for n in $counts; do
    build_image "$n"
    fresh && sh -c "$in_place" >/dev/null 2>&1 || true
    check_in_place "$n"
    fresh && emptied && sh -c "$copies" >/dev/null 2>&1 || true
    check_copies "unquenz /TO:" "$n"
    fresh && emptied && sh -c "$fatcat_cmd" >/dev/null 2>&1 || true
    check_copies "fatcat" "$n"
    fresh && emptied && sh -c "$tsk_cmd" >/dev/null 2>&1 || true
    check_copies "tsk_recover" "$n"

    runs=20
    [ "$n" -ge 10000 ] && runs=5
    # The same preparation for each: a fresh image and an empty folder
    # (without a shell, -N, hyperfine starts it as it is: so sh -c).
    prepared="cp --sparse=always $work/base.img $work/run.img && rm -rf $work/out && mkdir $work/out"
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/times.json" \
        --prepare "sh -c '$prepared'" --prepare "sh -c '$prepared'" --prepare "sh -c '$prepared'" \
        --prepare "sh -c '$prepared'" \
        -n "in place" "$in_place" -n "/TO:" "$copies" -n fatcat "$fatcat_cmd" -n tsk "$tsk_cmd" \
        >"$work/hyperfine.out" 2>&1 || { cat "$work/hyperfine.out" >&2; exit 1; }
    p=$(median "in place"); t=$(median "/TO:"); f=$(median fatcat); k=$(median tsk)

    # shellcheck disable=SC2086
    mp=$(peak "$prepared" $bin/unquenz 'C:\BIG\*.*' /ALL)
    # shellcheck disable=SC2086
    mt=$(peak "$prepared" $bin/unquenz 'C:\BIG\*.*' /ALL "/TO:$work/out")
    mf=$(peak "$prepared" fatcat "$work/run.img" -x "$work/out" -d)
    mk=$(peak "$prepared" tsk_recover "$work/run.img" "$work/out")
    fresh
    strace -qq -y -e trace=pwrite64,write,fdatasync,fsync -o "$work/trace" "$bin/unquenz" 'C:\BIG\*.*' /ALL \
        >/dev/null 2>&1 || true
    writes=$(grep -c "^pwrite64([0-9]*<$work/run.img>" "$work/trace" || true)
    flushes=$(grep -c "sync([0-9]*<$work/run.img>" "$work/trace" || true)

    printf '%8s %10s %10s %10s %10s %9.2f %9.2f   %s, %s, %s, %s; %s, %s\n' "$n" "$p" "$t" "$f" "$k" \
        "$(echo "$p / $f" | bc -l)" "$(echo "$t / $f" | bc -l)" "$mp" "$mt" "$mf" "$mk" "$writes" "$flushes"
    results="$results $n:$p:$t"
done

# Linear growth: the largest count against the smallest.
set -- $results
if [ $# -gt 1 ]; then
    IFS=: read -r n1 p1 t1 <<EOT
$1
EOT
    eval "last=\${$#}"
    IFS=: read -r n2 p2 t2 <<EOT
$last
EOT
    printf 'cost of %s files / cost of %s: in place %.1f, /TO: %.1f\n' "$n2" "$n1" \
        "$(echo "$p2 / $p1" | bc -l)" "$(echo "$t2 / $t1" | bc -l)"
fi
