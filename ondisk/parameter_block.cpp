// SPDX-License-Identifier: MIT
#include "ondisk/parameter_block.h"

#include "ondisk/bytes.h"

namespace dos {

std::array<std::uint8_t, parameterBlockSize> encodeParameterBlock(const DriveParameters& p) {
    std::array<std::uint8_t, parameterBlockSize> b{};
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
    store16(&b[dpbFirstDataSector], p.firstDataSector);
    store16(&b[dpbLastClusterPlusOne], static_cast<std::uint16_t>(p.clusterCount + 1));
    store16(&b[dpbSectorsPerFat], p.sectorsPerFat);
    store16(&b[dpbFirstRootSector], p.firstRootSector);
    store32(&b[dpbDriver], 0);  // no device driver to point at
    b[dpbMedia] = p.media;
    b[dpbAccessed] = 0;
    store32(&b[dpbNextBlock], 0xFFFFFFFF);  // the last block in the chain
    store16(&b[dpbSearchStart], 2);
    store16(&b[dpbFreeClusters], 0xFFFF);
    return b;
}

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
    p.clusterCount = static_cast<std::uint16_t>(load16(b + dpbLastClusterPlusOne) - 1);
    p.sectorsPerFat = load16(b + dpbSectorsPerFat);
    p.firstRootSector = load16(b + dpbFirstRootSector);
    p.media = b[dpbMedia];
    return p;
}

VolumeLayout layoutFromParameterBlock(std::span<const std::uint8_t> block) {
    const DriveParameters p = decodeParameterBlock(block);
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
    v.rootSectors = (std::uint32_t{v.rootEntries} * 32 + v.bytesPerSector - 1) / v.bytesPerSector;
    v.totalSectors = v.firstDataSector + v.clusterCount * std::uint32_t{v.sectorsPerCluster};
    return v;
}

}  // namespace dos
