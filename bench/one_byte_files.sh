# SPDX-License-Identifier: MIT
# Sourced by the benchmarks: fill_one_byte_image WORK COUNT makes WORK/run.img,
# a 2 GiB FAT16 image with clusters of 64 KiB (mkfs.fat) holding COUNT
# one-byte files F0.DAT, F1.DAT, ... in C:\BIG (mcopy). The mtools
# configuration must name WORK/run.img as drive c:.
fill_one_byte_image() {
    rm -f "$1/run.img"
    mkfs.fat -C -F 16 -s 128 -S 512 "$1/run.img" 2097152 >/dev/null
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
