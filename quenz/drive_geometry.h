// The target drive's layout, from the DOS drive parameter block, and reading
// its sectors below the file system.
#pragma once

#include <cstdint>
#include <span>

#include "dos/services.h"

namespace quenz {

struct RunState;

inline constexpr std::uint16_t windowBytes = 5120;  // size of the FAT and table windows
inline constexpr std::size_t parameterBlockCopySize = 30;

struct DriveGeometry {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;   // also the first FAT sector
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint16_t firstDataSector = 0;   // sector of cluster 2
    std::uint16_t clusterCount = 0;      // clusters 2 .. clusterCount + 1
    std::uint16_t sectorsPerFat = 0;     // the full 16-bit count: 256-sector FATs exist
    std::uint8_t sectorsPerWindow = 0;   // 5120 div bytesPerSector
    std::uint16_t bytesPerWindow = 0;
    std::uint8_t entriesPerSector = 0;   // directory entries in one sector
    std::uint16_t firstRootSector = 0;
    std::uint16_t rootEndSector = 0;     // first sector after the root directory
    std::uint32_t totalSectors = 0;      // up to the end of the last cluster
};

// Fills state.geometry from the parameter block of `drive` (0 = A). False,
// with a message printed, when the drive gives no parameter block or one
// whose sectors are larger than 4096 bytes.
bool readGeometry(RunState& state, std::uint8_t drive);

// Reads `count` sectors from `firstSector` of `drive` (0 = A) into `buffer`:
// the small form of the absolute read when the drive is under 32 MiB and its
// sector numbers fit 16 bits, the large form otherwise. A failure prints
// "access %02x" with the status byte and stops the run before the erase
// (stopToProtect): a FAT or directory sector that cannot be read would
// leave files unrecorded that ERASE then deletes.
void readSectors(RunState& state, std::uint8_t drive, std::uint32_t firstSector, std::uint16_t count,
                 std::span<std::uint8_t> buffer);

// The same read, giving back how it went and printing nothing.
dos::AbsoluteReadStatus tryReadSectors(RunState& state, std::uint8_t drive, std::uint32_t firstSector,
                                       std::uint16_t count, std::span<std::uint8_t> buffer);

// The table's size: one FAT copy.
std::uint32_t tableSize(const DriveGeometry& geometry);

}  // namespace quenz
