// SPDX-License-Identifier: MIT
#include "quenz/drive_geometry.h"

#include <algorithm>
#include <cstdio>

#include "ondisk/directory_entry.h"
#include "dos/services.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

bool readGeometry(RunState& state, dos::Drive drive) {
    const dos::DosResult<dos::ExtendedParameterBlock> block = dos::getExtendedDriveParameters(drive);
    if (!block) {
        std::printf("Drive %s holds no FAT volume that can be read; nothing was erased.\n", drive.name().c_str());
        return false;
    }
    std::copy_n(block->begin(), parameterBlockCopySize, state.parameterBlock.begin());
    DriveGeometry& g = state.geometry;
    // FAT12 and FAT16 from the DOS 4 block alone; FAT32 from the 32-bit
    // fields that follow it.
    const dos::DriveParameters extended = dos::decodeExtendedParameterBlock(*block);
    static_cast<dos::DriveParameters&>(g) =
        extended.fat32() ? extended : dos::decodeParameterBlock(state.parameterBlock);
    if (g.bytesPerSector > 4096 || g.bytesPerSector < 128) {
        std::printf("Drive %s has sectors of %u bytes (at most 4096 can be read); nothing was erased.\n",
                    drive.name().c_str(), static_cast<unsigned>(g.bytesPerSector));
        return false;
    }
    g.sectorsPerWindow = static_cast<std::uint8_t>(windowBytes / g.bytesPerSector);
    g.bytesPerWindow = static_cast<std::uint16_t>(g.sectorsPerWindow * g.bytesPerSector);
    g.entriesPerSector = static_cast<std::uint8_t>(g.bytesPerSector / dos::entrySize);
    if (!g.fat32()) g.firstRootSector = static_cast<std::uint16_t>(g.reservedSectors + g.fatCount * g.sectorsPerFat);
    // A last, partly used root sector still holds entries that ERASE can
    // delete, so it is counted.
    g.rootEndSector =
        static_cast<std::uint16_t>(g.firstRootSector + (g.rootEntries + g.entriesPerSector - 1) / g.entriesPerSector);
    g.totalSectors = std::uint32_t{g.firstDataSector} + std::uint32_t{g.clusterCount} * g.sectorsPerCluster;
    return true;
}

dos::DiskTransferStatus tryReadSectors(RunState& state, dos::Drive drive, std::uint32_t firstSector,
                                       std::uint16_t count, std::span<std::uint8_t> buffer) {
    const DriveGeometry& g = state.geometry;
    // DOS takes the small form only on a drive of fewer than 65,536 sectors
    // and under 32 MiB. totalSectors ends with the last cluster, and the
    // drive may hold up to sectorsPerCluster - 1 sectors beyond it that the
    // parameter block does not show, so those are counted as if they were
    // there: a drive that may have reached either limit takes the large form.
    const std::uint64_t sectors = std::uint64_t{g.totalSectors} + g.sectorsPerCluster - 1;
    const bool smallForm = sectors <= 0xFFFF && sectors * g.bytesPerSector < 0x2000000;
    return smallForm ? dos::absoluteRead(drive, count, static_cast<std::uint16_t>(firstSector), buffer)
                     : dos::absoluteRead(drive, dos::DiskIoPacket{firstSector, count, buffer});
}

void readSectors(RunState& state, dos::Drive drive, std::uint32_t firstSector, std::uint16_t count,
                 std::span<std::uint8_t> buffer) {
    const dos::DiskTransferStatus status = tryReadSectors(state, drive, firstSector, count, buffer);
    if (status.ok) return;
    std::printf("access %02x\n", static_cast<unsigned>(status.status >> 8));
    stopToProtect(state, "A sector of the FAT or of a directory could not be read.\n");
}

std::uint32_t fatStartSector(const DriveGeometry& g) {
    const bool mirrored = !g.fat32() || (g.mirrorFlags & 0x80) == 0;
    return g.reservedSectors + (mirrored ? 0 : (g.mirrorFlags & 0x0Fu) * g.sectorsPerFat);
}

std::uint32_t tableSize(const DriveGeometry& geometry) {
    return std::uint32_t{geometry.bytesPerSector} * geometry.sectorsPerFat;
}

}  // namespace quenz
