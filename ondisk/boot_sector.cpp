// SPDX-License-Identifier: MIT
#include "ondisk/boot_sector.h"

#include <algorithm>

#include "ondisk/bytes.h"
#include "ondisk/fat_codec.h"

namespace dos {

namespace {

// Offsets of the BIOS parameter block.
constexpr std::size_t bpbBytesPerSector = 0x0B;
constexpr std::size_t bpbSectorsPerCluster = 0x0D;
constexpr std::size_t bpbReservedSectors = 0x0E;
constexpr std::size_t bpbFatCount = 0x10;
constexpr std::size_t bpbRootEntries = 0x11;
constexpr std::size_t bpbTotalSectors16 = 0x13;
constexpr std::size_t bpbMedia = 0x15;
constexpr std::size_t bpbSectorsPerFat16 = 0x16;
constexpr std::size_t bpbTotalSectors32 = 0x20;
// The extended parameter block of FAT32, where the 16-bit FAT size is 0.
constexpr std::size_t bpbSectorsPerFat32 = 0x24;
constexpr std::size_t bpbMirrorFlags = 0x28;
constexpr std::size_t bpbVersion = 0x2A;
constexpr std::size_t bpbRootCluster = 0x2C;
constexpr std::size_t bpbFsInfoSector = 0x30;
constexpr std::size_t bpbBackupBootSector = 0x32;
// exFAT names itself where the others keep a maker's name.
constexpr std::size_t bootOemName = 0x03;
constexpr char exFatName[] = "EXFAT   ";

// Subtracting one flips the lowest set bit and those below it, so the AND is zero only when a
// single bit was set: 512 & 511 is 0, 768 & 767 is 512. Zero would pass that test too, hence the
// separate check.
bool powerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Returns false whatever the message, so that a check can store its reason and leave the decoder
// in one statement.
bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

}  // namespace

// The fields gather in a local record that reaches `out` only after the last check, so a refused
// sector leaves the caller's layout as it was. The order of the checks matters: later ones divide
// by, subtract or look up values that earlier ones have bounded.
bool decodeBootSector(std::span<const std::uint8_t> sector, VolumeLayout& out, std::string& error) {
    if (sector.size() < 512) return fail(error, "boot sector is incomplete");
    const std::uint8_t* b = sector.data();
    // A blank first sector is a volume never formatted, not one with odd
    // parameters.
    if (std::all_of(b, b + 512, [](std::uint8_t c) { return c == 0; }))
        return fail(error, "the boot sector is blank (the volume is not formatted)");
    // Compares eight characters, without the literal's terminating zero. It comes before the
    // parameter checks so that such a volume gets this message and not one about odd sector sizes.
    if (std::equal(exFatName, exFatName + 8, b + bootOemName)) return fail(error, "exFAT volumes are not supported");
    VolumeLayout v;
    v.bytesPerSector = load16(b + bpbBytesPerSector);
    v.sectorsPerCluster = b[bpbSectorsPerCluster];
    v.reservedSectors = load16(b + bpbReservedSectors);
    v.fatCount = b[bpbFatCount];
    v.rootEntries = load16(b + bpbRootEntries);
    v.media = b[bpbMedia];
    v.sectorsPerFat = load16(b + bpbSectorsPerFat16);
    const std::uint16_t total16 = load16(b + bpbTotalSectors16);
    // A 16-bit count of zero means that the count is in the 32-bit field.
    v.totalSectors = total16 != 0 ? total16 : load32(b + bpbTotalSectors32);

    // Zero is refused here too, which the division by bytesPerSector further down relies on.
    if (!powerOfTwo(v.bytesPerSector) || v.bytesPerSector < 128 || v.bytesPerSector > 4096)
        return fail(error, "sectors of " + std::to_string(v.bytesPerSector) +
                               " bytes (a power of two from 128 to 4096 is needed)");
    if (!powerOfTwo(v.sectorsPerCluster))
        return fail(error, "bogus cluster size of " + std::to_string(v.sectorsPerCluster) + " sectors");
    if (v.reservedSectors == 0) return fail(error, "bogus number of reserved sectors");
    if (v.fatCount == 0) return fail(error, "bogus number of FAT copies");
    // Has to be settled before the next block puts the 32-bit FAT size into the same field.
    const bool extended = v.sectorsPerFat == 0;
    if (extended) {
        v.sectorsPerFat = load32(b + bpbSectorsPerFat32);
        v.mirrorFlags = load16(b + bpbMirrorFlags);
        v.rootCluster = load32(b + bpbRootCluster);
        v.fsInfoSector = load16(b + bpbFsInfoSector);
        v.backupBootSector = load16(b + bpbBackupBootSector);
        if (v.sectorsPerFat == 0) return fail(error, "not a FAT volume (no FAT size)");
        if (v.rootEntries != 0) return fail(error, "not a FAT32 volume (a root directory of fixed size)");
        if (load16(b + bpbVersion) != 0) return fail(error, "a FAT32 version that is not supported");
        // FFFFh and 0 both mean that there is no such sector; the layout keeps only 0 for that.
        if (v.fsInfoSector == 0xFFFF) v.fsInfoSector = 0;
        if (v.backupBootSector == 0xFFFF) v.backupBootSector = 0;
    } else if (v.rootEntries == 0) {
        return fail(error, "not a FAT12 or FAT16 volume (no root directory)");
    }
    // Accepts F0h and F8h to FFh.
    if (v.media != 0xF0 && v.media < 0xF8) return fail(error, "bogus media descriptor");
    if (v.totalSectors == 0) return fail(error, "bogus number of sectors");

    // Worked out in 64 bits, as 255 copies of a 32-bit FAT size can exceed 32 bits. Once the sum
    // is known to be below totalSectors, the 32-bit sum for firstRootSector cannot wrap.
    const std::uint64_t fatsEnd = v.reservedSectors + std::uint64_t{v.fatCount} * v.sectorsPerFat;
    if (fatsEnd >= v.totalSectors) return fail(error, "the FATs and root directory do not fit the volume");
    v.firstRootSector = v.reservedSectors + std::uint32_t{v.fatCount} * v.sectorsPerFat;
    // Rounds up to whole sectors: 100 entries take 3200 bytes, and (3200 + 511) / 512 gives 7
    // sectors of 512 bytes. With no root entries, as on FAT32, the result is 0.
    v.rootSectors = (std::uint32_t{v.rootEntries} * 32 + v.bytesPerSector - 1) / v.bytesPerSector;
    v.firstDataSector = v.firstRootSector + v.rootSectors;
    // Must precede the unsigned subtraction below, which would otherwise wrap to a huge cluster
    // count.
    if (v.firstDataSector >= v.totalSectors) return fail(error, "the FATs and root directory do not fit the volume");
    // Sectors left over at the end that do not fill a cluster are not counted. With 2880 sectors,
    // 1 reserved, two FATs of 9 and 224 root entries, the data starts at sector 33 and 2847
    // one-sector clusters remain.
    v.clusterCount = (v.totalSectors - v.firstDataSector) / v.sectorsPerCluster;
    if (v.clusterCount == 0) return fail(error, "the volume has no data clusters");
    // The layout's fat32() and the codec go by the cluster count alone, so the kind of parameter
    // block found has to agree with it, here and in the next check.
    if (!extended && v.clusterCount > maxFat16Clusters)
        return fail(error, "not a FAT12 or FAT16 volume (" + std::to_string(v.clusterCount) + " clusters)");
    if (extended && !v.fat32())
        return fail(error, "not a FAT32 volume (" + std::to_string(v.clusterCount) + " clusters; " +
                               std::to_string(maxFat16Clusters + 1) + " or more are needed)");
    if (v.clusterCount > maxFat32Clusters) return fail(error, "too many clusters for FAT32");
    if (extended && !v.isCluster(v.rootCluster))
        return fail(error, "bogus root directory cluster " + std::to_string(v.rootCluster));
    // activeFat() is 0 on a mirrored volume, so this can only fail when the flags select a single
    // FAT by its four-bit number.
    if (extended && v.activeFat() >= v.fatCount) return fail(error, "bogus number of the active FAT");
    if (v.fsInfoSector >= v.reservedSectors) v.fsInfoSector = 0;  // not where an FSInfo sector can be
    // One FAT copy must hold the entry of the last cluster. For 2847 clusters of 12 bits, entry
    // 2848 starts at byte 4272 and 4274 bytes are needed, which 9 sectors of 512 (4608) cover.
    const std::uint64_t fatBytesNeeded = FatCodec::forClusters(v.clusterCount).bytesFor(v.lastCluster());
    if (fatBytesNeeded > std::uint64_t{v.sectorsPerFat} * v.bytesPerSector)
        return fail(error, "the FAT is too small for " + std::to_string(v.clusterCount) + " clusters");
    out = v;
    return true;
}

}  // namespace dos
