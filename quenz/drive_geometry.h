// SPDX-License-Identifier: MIT
// The target drive's layout, from the DOS drive parameter block, and reading
// its sectors below the file system.
#pragma once

#include <cstdint>
#include <span>

#include "ondisk/parameter_block.h"
#include "dos/services.h"

namespace quenz {

struct RunState;

inline constexpr std::uint16_t windowBytes = 5120;  // size of the FAT and table windows
inline constexpr std::size_t parameterBlockCopySize = 30;
// A window's number, counted from 1. Eight bits counted the windows of a
// FAT of up to 255 sectors; a FAT32 FAT has thousands of windows (1,524 on
// an 8 GB card), so the number is as wide as a sector number.
using WindowNumber = std::uint32_t;

// The fields of the parameter block (reservedSectors is also the first FAT
// sector; sectorsPerFat the full 16-bit count: 256-sector FATs exist), and
// what the run derives from them.
struct DriveGeometry : dos::DriveParameters {
    std::uint8_t sectorsPerWindow = 0;  // 5120 div bytesPerSector
    std::uint16_t bytesPerWindow = 0;
    std::uint8_t entriesPerSector = 0;  // directory entries in one sector
    std::uint16_t rootEndSector = 0;    // first sector after the root directory
    std::uint32_t totalSectors = 0;     // up to the end of the last cluster
};

// Fills state.geometry from the extended parameter block of `drive` (the
// DOS 4 block within it for FAT12 and FAT16; the 32-bit fields for FAT32).
// False, with a message printed, when the drive gives no parameter block or
// one whose sectors are larger than 4096 bytes.
bool readGeometry(RunState& state, dos::Drive drive);

// Reads `count` sectors from `firstSector` of `drive` into `buffer`:
// the small form of the absolute read when the drive is under 32 MiB and its
// sector numbers fit 16 bits, the large form otherwise. A failure prints
// "access %02x" with the status byte and stops the run before the erase
// (stopToProtect): a FAT or directory sector that cannot be read would
// leave files unrecorded that ERASE then deletes.
void readSectors(RunState& state, dos::Drive drive, std::uint32_t firstSector, std::uint16_t count,
                 std::span<std::uint8_t> buffer);

// The same read, giving back how it went and printing nothing.
dos::DiskTransferStatus tryReadSectors(RunState& state, dos::Drive drive, std::uint32_t firstSector,
                                       std::uint16_t count, std::span<std::uint8_t> buffer);

// The first sector of the FAT copy read: the first, or on FAT32 with
// mirroring off the active one.
std::uint32_t fatStartSector(const DriveGeometry& geometry);

// The table's size: one FAT copy.
std::uint32_t tableSize(const DriveGeometry& geometry);

}  // namespace quenz
