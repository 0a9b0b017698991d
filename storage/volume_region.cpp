// SPDX-License-Identifier: MIT
#include "storage/volume_region.h"

#include "ondisk/partition_table.h"

namespace dos {

bool narrowToVolume(ImageDevice& device, std::uint64_t offset, int partition, std::string& error) {
    const std::uint64_t fileSize = device.fileSize();
    // An empty image with no offset is reported by the mount, as a boot
    // sector that cannot be read.
    if (offset != 0 && offset >= fileSize) {
        error = "offset " + std::to_string(offset) + " lies beyond the end of the image";
        return false;
    }
    std::uint64_t base = offset;
    std::uint64_t length = fileSize - offset;
    if (partition != 0) {
        std::uint8_t mbr[partitionTableSectorSize];
        if (!device.readRaw(offset, mbr) || !hasPartitionTable(mbr)) {
            error = "no partition table";
            return false;
        }
        const PartitionEntry entry = partitionEntry(mbr, partition);
        if (entry.type == 0 || entry.sectorCount == 0) {
            error = "partition " + std::to_string(partition) + " does not exist";
            return false;
        }
        base = offset + entry.firstSector * partitionTableSectorSize;
        length = entry.sectorCount * partitionTableSectorSize;
        if (base > fileSize || length > fileSize - base) {
            error = "partition " + std::to_string(partition) + " runs past the end of the image";
            return false;
        }
    }
    device.restrict(base, length);
    return true;
}

}  // namespace dos
