// SPDX-License-Identifier: MIT
// The boot sector's parameter block, decoded once into a native record and
// checked field by field.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dos {

// 12-bit FAT entries up to 4085 clusters, 16-bit above: the line DOS draws.
// (dosfstools and Linux draw it one cluster lower.)
inline bool isFat12(std::uint32_t clusterCount) { return clusterCount <= 4085; }

inline constexpr std::uint32_t maxFat16Clusters = 65524;
// From 65,525 clusters on, the FAT holds 32-bit entries (28-bit links).
inline bool isFat32(std::uint32_t clusterCount) { return clusterCount > maxFat16Clusters; }
inline constexpr std::uint32_t maxFat32Clusters = 0x0FFFFFF5;

// The FSInfo sector's free count and next-free hint when not known.
inline constexpr std::uint32_t fsInfoUnknown = 0xFFFFFFFF;

struct VolumeLayout {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint32_t totalSectors = 0;
    std::uint8_t media = 0;
    std::uint32_t sectorsPerFat = 0;

    // Derived.
    std::uint32_t firstRootSector = 0;  // reserved + FAT copies
    std::uint32_t rootSectors = 0;      // root directory, rounded up to whole sectors
    std::uint32_t firstDataSector = 0;  // sector of cluster 2
    std::uint32_t clusterCount = 0;     // data clusters, numbered 2 .. clusterCount + 1

    // FAT32 only (the extended parameter block): the root directory is a
    // cluster chain from rootCluster (rootEntries and rootSectors are 0);
    // the FSInfo and backup boot sectors (0 for none); the mirroring flags.
    std::uint32_t rootCluster = 0;
    std::uint16_t fsInfoSector = 0;
    std::uint16_t backupBootSector = 0;
    std::uint16_t mirrorFlags = 0;  // bit 7: only one FAT is active; bits 0-3: which

    bool fat12() const { return isFat12(clusterCount); }
    bool fat32() const { return isFat32(clusterCount); }
    // Whether every FAT copy is kept; when not, only the active one is read
    // and written.
    bool mirrored() const { return !fat32() || (mirrorFlags & 0x80) == 0; }
    std::uint32_t activeFat() const { return mirrored() ? 0 : mirrorFlags & 0x0Fu; }
    // The first sector of the FAT copy read (the first, or the active one).
    std::uint32_t fatSector() const { return reservedSectors + activeFat() * sectorsPerFat; }
    // Whether FAT copy `copy` is written when the FAT changes.
    bool writesFatCopy(std::uint32_t copy) const { return mirrored() || copy == activeFat(); }
    std::uint32_t bytesPerCluster() const { return std::uint32_t{bytesPerSector} * sectorsPerCluster; }
    std::uint32_t lastCluster() const { return clusterCount + 1; }
    bool isCluster(std::uint32_t k) const { return k >= 2 && k <= lastCluster(); }
    std::uint32_t clusterSector(std::uint32_t k) const {
        return firstDataSector + (k - 2) * std::uint32_t{sectorsPerCluster};
    }
    std::uint64_t volumeBytes() const { return std::uint64_t{totalSectors} * bytesPerSector; }
};

// Decodes the first 512 bytes of a volume. False with the reason in `error`
// when the block does not describe a FAT12, FAT16 or FAT32 volume.
bool decodeBootSector(std::span<const std::uint8_t> sector, VolumeLayout& layout, std::string& error);

}  // namespace dos
