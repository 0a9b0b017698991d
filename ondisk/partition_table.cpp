// SPDX-License-Identifier: MIT
#include "ondisk/partition_table.h"

#include "ondisk/bytes.h"

namespace dos {

// Checks a sector for the MBR signature and decodes single entries from it; the decoding itself
// tests neither size nor number.
bool hasPartitionTable(std::span<const std::uint8_t> sector) {
    return sector.size() >= partitionTableSectorSize && sector[510] == 0x55 && sector[511] == 0xAA;
}

PartitionEntry partitionEntry(std::span<const std::uint8_t> sector, int number) {
    // Numbers count from 1: entry 2 starts at 446 + 16 = 462.
    const std::uint8_t* entry = sector.data() + 446 + 16 * (number - 1);
    PartitionEntry e;
    e.type = entry[4];
    e.firstSector = load32(entry + 8);
    e.sectorCount = load32(entry + 12);
    return e;
}

}  // namespace dos
