// SPDX-License-Identifier: MIT
#include "ondisk/parameter_block.h"

#include <algorithm>

#include "ondisk/bytes.h"

namespace dos {

// Converts between DriveParameters, the byte images of the standard and extended blocks, and
// VolumeLayout. The extended functions build on the standard ones: the encoder copies the 33-byte
// block to the front and adds the wider fields behind it, and the decoder reads the 16-bit fields
// first, then replaces those too narrow for FAT32. Both layout readers decode a block and pass the
// result to layoutOf, which derives the two sector totals that no block stores. parametersOfLayout
// goes the other way, so that a volume's layout can be encoded.
std::array<std::uint8_t, parameterBlockSize> encodeParameterBlock(const DriveParameters& p) {
    std::array<std::uint8_t, parameterBlockSize> b{};
    // Ends as the smallest shift whose power of two reaches sectorsPerCluster: 1 gives 0, 8 gives
    // 3.
    std::uint8_t shift = 0;
    while ((1u << shift) < p.sectorsPerCluster) ++shift;
    b[dpbDrive] = p.drive;
    b[dpbUnit] = 0;  // unit within the driver
    store16(&b[dpbBytesPerSector], p.bytesPerSector);
    b[dpbClusterMask] = static_cast<std::uint8_t>(p.sectorsPerCluster - 1);
    b[dpbClusterShift] = shift;
    store16(&b[dpbReservedSectors], p.reservedSectors);
    b[dpbFatCount] = p.fatCount;
    store16(&b[dpbRootEntries], p.rootEntries);
    store16(&b[dpbFirstDataSector], static_cast<std::uint16_t>(p.firstDataSector));
    // Clusters are numbered from 2, so this is the number of the last one: 100 clusters store 101.
    // The cast keeps the low 16 bits; only the extended block holds larger counts whole.
    store16(&b[dpbLastClusterPlusOne], static_cast<std::uint16_t>(p.clusterCount + 1));
    store16(&b[dpbSectorsPerFat], static_cast<std::uint16_t>(p.fat32() ? 0 : p.sectorsPerFat));
    store16(&b[dpbFirstRootSector], p.firstRootSector);
    store32(&b[dpbDriver], 0);  // no device driver to point at
    b[dpbMedia] = p.media;
    b[dpbAccessed] = 0;
    store32(&b[dpbNextBlock], 0xFFFFFFFF);  // the last block in the chain
    store16(&b[dpbSearchStart], 2);
    store16(&b[dpbFreeClusters], 0xFFFF);
    return b;
}

// The cluster size comes from the mask alone; the stored shift is not read. The FAT32 fields keep
// their zero defaults.
DriveParameters decodeParameterBlock(std::span<const std::uint8_t> block) {
    const std::uint8_t* b = block.data();
    DriveParameters p;
    p.drive = b[dpbDrive];
    p.bytesPerSector = load16(b + dpbBytesPerSector);
    p.sectorsPerCluster = static_cast<std::uint8_t>(b[dpbClusterMask] + 1);
    p.reservedSectors = load16(b + dpbReservedSectors);
    p.fatCount = b[dpbFatCount];
    p.rootEntries = load16(b + dpbRootEntries);
    p.firstDataSector = load16(b + dpbFirstDataSector);
    // The cast wraps at 16 bits, so a count of FFFFh, which is stored as 0, comes back as FFFFh.
    p.clusterCount = static_cast<std::uint16_t>(load16(b + dpbLastClusterPlusOne) - 1);
    p.sectorsPerFat = load16(b + dpbSectorsPerFat);
    p.firstRootSector = load16(b + dpbFirstRootSector);
    p.media = b[dpbMedia];
    return p;
}

namespace {

VolumeLayout layoutOf(const DriveParameters& p) {
    VolumeLayout v;
    v.bytesPerSector = p.bytesPerSector;
    v.sectorsPerCluster = p.sectorsPerCluster;
    v.reservedSectors = p.reservedSectors;
    v.fatCount = p.fatCount;
    v.rootEntries = p.rootEntries;
    v.firstDataSector = p.firstDataSector;
    v.clusterCount = p.clusterCount;
    v.sectorsPerFat = p.sectorsPerFat;
    v.firstRootSector = p.firstRootSector;
    v.media = p.media;
    // Rounds up to whole sectors: 100 entries of 32 bytes in 512-byte sectors give (3200 + 511) /
    // 512 = 7. No root entries give 0. bytesPerSector must not be 0.
    v.rootSectors = (std::uint32_t{v.rootEntries} * 32 + v.bytesPerSector - 1) / v.bytesPerSector;
    // Counts up to the end of the last cluster, so sectors left over behind it are not included:
    // 33 + 2847 * 1 = 2880.
    v.totalSectors = v.firstDataSector + v.clusterCount * std::uint32_t{v.sectorsPerCluster};
    v.rootCluster = p.rootCluster;
    v.fsInfoSector = p.fsInfoSector;
    v.backupBootSector = p.backupBootSector;
    v.mirrorFlags = p.mirrorFlags;
    return v;
}

}  // namespace

VolumeLayout layoutFromParameterBlock(std::span<const std::uint8_t> block) {
    return layoutOf(decodeParameterBlock(block));
}

std::array<std::uint8_t, extendedParameterBlockSize> encodeExtendedParameterBlock(const DriveParameters& p) {
    std::array<std::uint8_t, extendedParameterBlockSize> b{};
    const std::array<std::uint8_t, parameterBlockSize> standard = encodeParameterBlock(p);
    std::copy(standard.begin(), standard.end(), b.begin());
    b[xdpbFlags] = 0;
    store32(&b[xdpbNextBlock], 0xFFFFFFFF);
    store16(&b[xdpbSearchStart], 2);
    store32(&b[xdpbFreeClusters], 0xFFFFFFFF);
    store16(&b[xdpbMirrorFlags], p.mirrorFlags);
    // DriveParameters marks an absent sector with 0, the block with FFFFh; sectorOrNone in the
    // decoder turns it back.
    store16(&b[xdpbFsInfoSector], p.fsInfoSector != 0 ? p.fsInfoSector : std::uint16_t{0xFFFF});
    store16(&b[xdpbBackupBootSector], p.backupBootSector != 0 ? p.backupBootSector : std::uint16_t{0xFFFF});
    store32(&b[xdpbFirstDataSector], p.firstDataSector);
    store32(&b[xdpbLastClusterPlusOne], p.clusterCount + 1);
    store32(&b[xdpbSectorsPerFat], p.sectorsPerFat);
    store32(&b[xdpbRootCluster], p.rootCluster);
    store32(&b[xdpbNextFree], 0xFFFFFFFF);
    return b;
}

DriveParameters decodeExtendedParameterBlock(std::span<const std::uint8_t> block) {
    const std::uint8_t* b = block.data();
    // Must come first: it fills the whole structure, and the 32-bit reads below then overwrite its
    // truncated values and the FAT size of 0 on FAT32.
    DriveParameters p = decodeParameterBlock(block);
    p.firstDataSector = load32(b + xdpbFirstDataSector);
    p.clusterCount = load32(b + xdpbLastClusterPlusOne) - 1;
    p.sectorsPerFat = load32(b + xdpbSectorsPerFat);
    p.rootCluster = load32(b + xdpbRootCluster);
    p.mirrorFlags = load16(b + xdpbMirrorFlags);
    const auto sectorOrNone = [](std::uint16_t s) { return s == 0xFFFF ? std::uint16_t{0} : s; };
    p.fsInfoSector = sectorOrNone(load16(b + xdpbFsInfoSector));
    p.backupBootSector = sectorOrNone(load16(b + xdpbBackupBootSector));
    return p;
}

VolumeLayout layoutFromExtendedParameterBlock(std::span<const std::uint8_t> block) {
    return layoutOf(decodeExtendedParameterBlock(block));
}

// rootSectors and totalSectors are not carried over, as layoutOf computes them again from the
// other fields.
DriveParameters parametersOfLayout(const VolumeLayout& v, std::uint8_t drive) {
    DriveParameters p;
    p.drive = drive;
    p.bytesPerSector = v.bytesPerSector;
    p.sectorsPerCluster = v.sectorsPerCluster;
    p.reservedSectors = v.reservedSectors;
    p.fatCount = v.fatCount;
    p.rootEntries = v.rootEntries;
    p.firstDataSector = v.firstDataSector;
    p.clusterCount = v.clusterCount;
    p.sectorsPerFat = v.sectorsPerFat;
    p.firstRootSector = static_cast<std::uint16_t>(v.firstRootSector);
    p.media = v.media;
    p.rootCluster = v.rootCluster;
    p.fsInfoSector = v.fsInfoSector;
    p.backupBootSector = v.backupBootSector;
    p.mirrorFlags = v.mirrorFlags;
    return p;
}

}  // namespace dos
