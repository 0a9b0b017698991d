// SPDX-License-Identifier: MIT
// The MBR partition table: the four primary entries of the sector at a
// disk's start (bytes 446 to 509, signature 55h AAh at 510).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace dos {

inline constexpr std::size_t partitionTableSectorSize = 512;

struct PartitionEntry {
    std::uint8_t type = 0;          // 0: no partition
    std::uint64_t firstSector = 0;  // in 512-byte sectors from the disk's start
    std::uint64_t sectorCount = 0;
};

// True when `sector` (at least 512 bytes) ends in the MBR signature.
bool hasPartitionTable(std::span<const std::uint8_t> sector);

// Primary entry `number` (1 to 4) of a sector that holds a partition table.
PartitionEntry partitionEntry(std::span<const std::uint8_t> sector, int number);

}  // namespace dos
