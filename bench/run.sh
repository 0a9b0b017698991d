#!/bin/sh
# SPDX-License-Identifier: MIT
# Deletes every file of one directory with quenz, with our command
# interpreter's ERASE and with mtools' mdel, side by side, and prints the
# median times, their ratios and the bytes each reads from the image.
#
#   bench/run.sh [BUILD-DIR] [FILE-COUNT...]
#
# BUILD-DIR holds bin/quenz and bin/command.com (default: build). The counts
# default to 300 3334 10000 30000. Each count gets a FAT16 image of 2 GiB
# with clusters of 64 KiB (mkfs.fat) holding that many one-byte files in
# C:\BIG (mcopy); every timed run works on a fresh copy of it. After one run
# of each command the script checks that every file is gone (mdir) and that
# fsck.fat -n finds the volume clean, and stops when either fails. A second
# line gives the same three without a shell (hyperfine -N, pattern F*.DAT).
# Each time is the median of three rounds (40 runs each, 10 from 10,000
# files on) in which the three commands take turns.
#
# Needs mkfs.fat, fsck.fat, mtools, hyperfine, strace; runs in a temporary
# folder of its own (HOME, MTOOLSRC and MCWD point there), in /dev/shm when
# it can.
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
counts=${*:-300 3334 10000 30000}
bin=$(cd "$build/bin" && pwd)
. "$(dirname "$0")/one_byte_files.sh"
# In memory where there is a tmpfs (/dev/shm), so that the disk's own load
# does not time the runs; TMPDIR chooses another place.
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "${TMPDIR:-$scratch}/vorn-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

export HOME="$work" MTOOLSRC="$work/mtoolsrc" MCWD="$work/mcwd" MTOOLS_NO_VFAT=1 LC_ALL=C
export COMSPEC="$bin/command.com"
unset VORN_LOCK_WAIT VORN_LOCKED_IMAGES || true
printf 'mtools_skip_check=1\ndrive c: file="%s/run.img"\n' "$work" >"$MTOOLSRC"
printf 'C:/\n' >"$MCWD"
printf 'Y\n' >"$work/yes"
PATH="/usr/sbin:/sbin:$PATH"

fresh() { cp --sparse=always "$work/base.img" "$work/run.img"; }

# Builds base.img with $1 one-byte files in C:\BIG.
build_image() {
    rm -f "$work/base.img"
    fill_one_byte_image "$work" "$1"
    mv "$work/run.img" "$work/base.img"
}

quenz_cmd="$bin/quenz 'C:\\BIG\\*.*' <$work/yes >/dev/null"
erase_cmd="$bin/command.com /c 'erase C:\\BIG\\*.*' <$work/yes >/dev/null"
# The same redirections for mdel: with them the shell forks before it
# starts the program, which costs each command alike.
mdel_cmd="mdel 'c:/BIG/*' <$work/yes >/dev/null"
# The same without a shell between hyperfine and the program (-N): hyperfine
# subtracts the start of an empty shell, but a shell that runs a program
# forks for it first, which leaves about as much again in each time as the
# programs' own work here. F*.DAT names every file without making ERASE ask
# first, so no input is needed.
quenz_direct="$bin/quenz 'C:\\BIG\\F*.DAT'"
erase_direct="$bin/command.com /c 'erase C:\\BIG\\F*.DAT'"
mdel_direct="mdel c:/BIG/F*.DAT"

# Bytes read from the image (read and pread calls on it): by the program
# itself, and by the programs it starts. Arguments: the program and its own.
bytes_read() {
    fresh
    strace -f -qq -y -e trace=read,pread64 -o "$work/trace" "$@" <"$work/yes" >/dev/null 2>&1 || true
    awk -v image="$work/run.img>" '
        NR == 1 { top = $1 }
        index($0, image) { n = $NF; if (n ~ /^[0-9]+$/) { if ($1 == top) own += n; else kids += n } }
        END { printf "%d %d\n", own, kids }' "$work/trace"
}

# The three commands of one form (FORM: cmd, with a shell, or direct,
# without), timed in turn over several rounds, so that a change in the
# machine's load during the run weighs on all three alike. Sets q, e and m
# to the median of each command's round medians.
time_three() {
    form=$1 n=$2
    rounds=3 runs=40
    [ "$n" -ge 10000 ] && runs=10
    N=""
    [ "$form" = direct ] && N=-N
    for name in quenz erase mdel; do
        eval "cmd=\$${name}_$form"
        fresh
        sh -c "$cmd" >/dev/null 2>&1 </dev/null || true
        check_deleted "$name ($form)" "$n"
        : >"$work/$name.medians"
    done
    round=0
    while [ "$round" -lt "$rounds" ]; do
        for name in quenz erase mdel; do
            eval "cmd=\$${name}_$form"
            # shellcheck disable=SC2086
            hyperfine $N --style none --warmup 2 --runs "$runs" --prepare "cp --sparse=always $work/base.img $work/run.img" \
                --export-json "$work/$name.json" "$cmd" >/dev/null 2>&1
            median "$work/$name.json" >>"$work/$name.medians"
            echo >>"$work/$name.medians"
        done
        round=$((round + 1))
    done
    q=$(sort -n "$work/quenz.medians" | sed -n 2p)
    e=$(sort -n "$work/erase.medians" | sed -n 2p)
    m=$(sort -n "$work/mdel.medians" | sed -n 2p)
}

printf '%8s %12s %12s %12s %8s %8s\n' files "quenz ms" "ERASE ms" "mdel ms" q/mdel E/mdel
results=""
for n in $counts; do
    build_image "$n"
    time_three cmd "$n"
    printf '%8s %12s %12s %12s %8.2f %8.2f\n' "$n" "$q" "$e" "$m" "$(echo "$q / $m" | bc -l)" "$(echo "$e / $m" | bc -l)"
    results="$results $n:$q:$e"
    time_three direct "$n"
    printf '%8s %12s %12s %12s %8.2f %8.2f   (no shell, F*.DAT)\n' "" "$q" "$e" "$m" \
        "$(echo "$q / $m" | bc -l)" "$(echo "$e / $m" | bc -l)"
    # What there is to read: one FAT copy, the root directory, C:\BIG (the
    # whole of its clusters for ERASE, its entries' sectors for quenz) and
    # the table, one FAT copy long.
    fat=$(( $(od -An -tu2 -j22 -N2 "$work/base.img") * 512 ))
    root=$(( $(od -An -tu2 -j17 -N2 "$work/base.img") * 32 ))
    big_sectors=$(( ( (n + 2) * 32 + 511 ) / 512 * 512 ))
    big_clusters=$(( ( (n + 2) * 32 + 65535 ) / 65536 * 65536 ))
    quenz_limit=$(( (fat + root + big_sectors + fat) * 11 / 10 ))
    erase_limit=$(( (fat + root + big_clusters) * 11 / 10 ))
    set -- $(bytes_read "$bin/quenz" 'C:\BIG\*.*'); qown=$1; qkids=$2
    set -- $(bytes_read "$bin/command.com" /c 'erase C:\BIG\*.*'); eown=$1
    set -- $(bytes_read mdel 'c:/BIG/*'); mown=$1
    printf '         bytes read: quenz %d (its ERASE %d more), limit %d; ERASE %d, limit %d; mdel %d\n' \
        "$qown" "$qkids" "$quenz_limit" "$eown" "$erase_limit" "$mown"
done

# Linear growth: the largest count against 3,334.
small=""; large=""
for r in $results; do
    case $r in 3334:*) small=$r ;; esac
    large=$r
done
if [ -n "$small" ] && [ "$small" != "$large" ]; then
    IFS=: read -r n1 q1 e1 <<EOT
$small
EOT
    IFS=: read -r n2 q2 e2 <<EOT
$large
EOT
    printf 'cost of %s files / cost of %s: quenz %.1f, ERASE %.1f\n' "$n2" "$n1" \
        "$(echo "$q2 / $q1" | bc -l)" "$(echo "$e2 / $e1" | bc -l)"
fi
