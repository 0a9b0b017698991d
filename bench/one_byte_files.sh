# SPDX-License-Identifier: MIT
# Sourced by the benchmarks.
#
# fill_one_byte_files WORK COUNT puts COUNT one-byte files F0.DAT, F1.DAT,
# ... into C:\BIG (made here) of the drive c: the mtools configuration
# names (mcopy), by way of WORK/files.
fill_one_byte_files() {
    mmd c:/BIG
    mkdir -p "$1/files"
    i=0
    while [ "$i" -lt "$2" ]; do
        printf x >"$1/files/F$i.DAT"
        i=$((i + 1))
    done
    # In batches, so that no command line grows too long.
    (cd "$1/files" && find . -name '*.DAT' -print | sed 's|^\./||' |
        xargs -n 2000 sh -c 'mcopy -D o "$@" c:/BIG/' sh)
    rm -rf "$1/files"
}

# fill_one_byte_image WORK COUNT makes WORK/run.img, a 2 GiB FAT16 image
# with clusters of 64 KiB (mkfs.fat) holding the COUNT one-byte files. The
# mtools configuration must name WORK/run.img as drive c:.
fill_one_byte_image() {
    rm -f "$1/run.img"
    mkfs.fat -C -F 16 -s 128 -S 512 "$1/run.img" 2097152 >/dev/null
    fill_one_byte_files "$1" "$2"
}

# check_deleted WHAT COUNT stops the benchmark (exit 1) when C:\BIG still
# holds any of its COUNT files after WHAT ran, or when fsck.fat -n finds
# $work/run.img unclean.
check_deleted() {
    left=$(mdir -b c:/BIG 2>/dev/null | grep -c '\.DAT$' || true)
    if [ "$left" -ne 0 ]; then
        echo "$1 left $left of $2 files" >&2
        exit 1
    fi
    if ! fsck.fat -n "$work/run.img" >"$work/fsck.out" 2>&1; then
        echo "$1 left the volume unclean:" >&2
        cat "$work/fsck.out" >&2
        exit 1
    fi
}

# median JSON: the median of a hyperfine JSON export, in milliseconds.
median() {
    sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' "$1" | head -n 1 | awk '{ printf "%.1f", $1 * 1000 }'
}
