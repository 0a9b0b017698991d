// The drive parameter block (INT 21h/32h, DOS 4 layout) read back into a
// volume layout: the fields a program below the file system needs.
#pragma once

#include "dos/boot_sector.h"
#include "dos/bytes.h"
#include "dos/services.h"

namespace dos {

// Decodes the bytes of a parameter block into a VolumeLayout. The offsets locate the fields;
// layoutFromParameterBlock() loads them and then computes the root directory's sectors and the
// volume's total from them.
inline constexpr std::size_t dpbBytesPerSector = 0x02;
inline constexpr std::size_t dpbClusterMask = 0x04;  // sectors per cluster - 1
inline constexpr std::size_t dpbReservedSectors = 0x06;
inline constexpr std::size_t dpbFatCount = 0x08;
inline constexpr std::size_t dpbRootEntries = 0x09;
inline constexpr std::size_t dpbFirstDataSector = 0x0B;
inline constexpr std::size_t dpbHighestCluster = 0x0D;  // clusterCount + 1
inline constexpr std::size_t dpbSectorsPerFat = 0x0F;
inline constexpr std::size_t dpbFirstRootSector = 0x11;
inline constexpr std::size_t dpbMedia = 0x17;

inline VolumeLayout layoutFromParameterBlock(const DriveParameterBlock& block) {
    const std::uint8_t* p = block.data();
    VolumeLayout v;
    v.bytesPerSector = load16(p + dpbBytesPerSector);
    v.sectorsPerCluster = static_cast<std::uint8_t>(p[dpbClusterMask] + 1);
    v.reservedSectors = load16(p + dpbReservedSectors);
    v.fatCount = p[dpbFatCount];
    v.rootEntries = load16(p + dpbRootEntries);
    v.firstDataSector = load16(p + dpbFirstDataSector);
    // Data clusters are numbered from 2, so a highest cluster of 2848 means 2847 clusters.
    v.clusterCount = std::uint32_t{load16(p + dpbHighestCluster)} - 1;
    v.sectorsPerFat = load16(p + dpbSectorsPerFat);
    v.firstRootSector = load16(p + dpbFirstRootSector);
    v.media = p[dpbMedia];
    // Rounded up to whole sectors: 224 entries take 7168 bytes, 14 sectors of 512. bytesPerSector
    // must not be 0.
    v.rootSectors = (std::uint32_t{v.rootEntries} * 32 + v.bytesPerSector - 1) / v.bytesPerSector;
    // Ends with the last whole cluster, so spare sectors behind it are not counted: 33 + 2847 * 1
    // = 2880.
    v.totalSectors = v.firstDataSector + v.clusterCount * std::uint32_t{v.sectorsPerCluster};
    return v;
}

}  // namespace dos
