// SPDX-License-Identifier: MIT
// The drive parameter block of INT 21h/32h (the DOS 4 layout, 33 bytes):
// its fields by name, encoded and decoded here only, and read back into a
// volume layout for the programs that work below the file system.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ondisk/boot_sector.h"

namespace dos {

inline constexpr std::size_t parameterBlockSize = 33;

// Offsets of the fields.
inline constexpr std::size_t dpbDrive = 0x00;  // the drive's index: 0 for A:
inline constexpr std::size_t dpbUnit = 0x01;
inline constexpr std::size_t dpbBytesPerSector = 0x02;   // 16 bits
inline constexpr std::size_t dpbClusterMask = 0x04;      // sectors per cluster - 1
inline constexpr std::size_t dpbClusterShift = 0x05;     // log2 of sectors per cluster
inline constexpr std::size_t dpbReservedSectors = 0x06;  // 16 bits: sector of the first FAT
inline constexpr std::size_t dpbFatCount = 0x08;
inline constexpr std::size_t dpbRootEntries = 0x09;         // 16 bits
inline constexpr std::size_t dpbFirstDataSector = 0x0B;     // 16 bits: sector of cluster 2
inline constexpr std::size_t dpbLastClusterPlusOne = 0x0D;  // 16 bits: clusterCount + 1
inline constexpr std::size_t dpbSectorsPerFat = 0x0F;       // 16 bits
inline constexpr std::size_t dpbFirstRootSector = 0x11;     // 16 bits
inline constexpr std::size_t dpbDriver = 0x13;              // 32 bits: device driver header
inline constexpr std::size_t dpbMedia = 0x17;
inline constexpr std::size_t dpbAccessed = 0x18;
inline constexpr std::size_t dpbNextBlock = 0x19;     // 32 bits
inline constexpr std::size_t dpbSearchStart = 0x1D;   // 16 bits: where the free-cluster search starts
inline constexpr std::size_t dpbFreeClusters = 0x1F;  // 16 bits: FFFFh when not computed

// The extended block of INT 21h/7302h (70 bytes): the DOS 4 block, whose
// 16-bit fields cannot describe a FAT32 volume, followed by 32-bit ones
// that can. On FAT32 the block's 16-bit FAT size is 0.
inline constexpr std::size_t extendedParameterBlockSize = 0x46;
inline constexpr std::size_t xdpbFlags = 0x21;
inline constexpr std::size_t xdpbNextBlock = 0x22;           // 32 bits
inline constexpr std::size_t xdpbSearchStart = 0x26;         // 16 bits
inline constexpr std::size_t xdpbFreeClusters = 0x28;        // 32 bits: FFFFFFFFh when not computed
inline constexpr std::size_t xdpbMirrorFlags = 0x2C;         // 16 bits: the boot sector's mirroring flags
inline constexpr std::size_t xdpbFsInfoSector = 0x2E;        // 16 bits: FFFFh for none
inline constexpr std::size_t xdpbBackupBootSector = 0x30;    // 16 bits: FFFFh for none
inline constexpr std::size_t xdpbFirstDataSector = 0x32;     // 32 bits
inline constexpr std::size_t xdpbLastClusterPlusOne = 0x36;  // 32 bits: clusterCount + 1
inline constexpr std::size_t xdpbSectorsPerFat = 0x3A;       // 32 bits
inline constexpr std::size_t xdpbRootCluster = 0x3E;         // 32 bits: 0 but on FAT32
inline constexpr std::size_t xdpbNextFree = 0x42;            // 32 bits: FFFFFFFFh when not known

// What the block tells, as native values (the 32-bit fields and the FAT32
// ones from the extended block only).
struct DriveParameters {
    std::uint8_t drive = 0;  // the drive's index: 0 for A:
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint32_t firstDataSector = 0;
    std::uint32_t clusterCount = 0;  // data clusters, numbered 2 .. clusterCount + 1
    std::uint32_t sectorsPerFat = 0;
    std::uint16_t firstRootSector = 0;
    std::uint8_t media = 0;
    std::uint32_t rootCluster = 0;   // FAT32: the root directory's first cluster
    std::uint16_t fsInfoSector = 0;  // FAT32: 0 for none
    std::uint16_t backupBootSector = 0;
    std::uint16_t mirrorFlags = 0;

    bool fat32() const { return isFat32(clusterCount); }
};

// The block for `p`; sectorsPerCluster must be a power of two.
std::array<std::uint8_t, parameterBlockSize> encodeParameterBlock(const DriveParameters& p);
// The fields of a block (at least dpbMedia + 1 bytes; the rest is not read).
DriveParameters decodeParameterBlock(std::span<const std::uint8_t> block);
// The layout a block tells (root sectors and total sectors derived).
VolumeLayout layoutFromParameterBlock(std::span<const std::uint8_t> block);

// The extended block for `p` (its first 33 bytes the DOS 4 block, the FAT
// size there 0 on FAT32), and its fields; the layout it tells.
std::array<std::uint8_t, extendedParameterBlockSize> encodeExtendedParameterBlock(const DriveParameters& p);
DriveParameters decodeExtendedParameterBlock(std::span<const std::uint8_t> block);
VolumeLayout layoutFromExtendedParameterBlock(std::span<const std::uint8_t> block);
// The parameters of a mounted volume's layout, for drive index `drive`.
DriveParameters parametersOfLayout(const VolumeLayout& v, std::uint8_t drive);

}  // namespace dos
