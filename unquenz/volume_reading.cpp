// SPDX-License-Identifier: MIT
#include "unquenz/volume_reading.h"

#include <algorithm>
#include <cstdio>

#include "ondisk/parameter_block.h"
#include "dos/services.h"
#include "unquenz/run_output.h"

namespace unquenz {

namespace {

// Moves the layout, the FAT, the recovery table and directories between the drive and the run's
// state. The layout has to be read first, since the sizes and sector numbers used here come from
// it, and the FAT before a FAT32 root, whose chain is walked in state.fat. Failed sector transfers
// are reported through say and returned as false, while an unusable table only sets a flag. FAT
// writes take their bytes from state.fat, so changes must be made there first.
std::uint32_t tableSize(const dos::VolumeLayout& layout) {
    return std::uint32_t{layout.bytesPerSector} * layout.sectorsPerFat;
}

void tableProblem(RecoveryState& state, const char* what) {
    std::printf("%s %s; it is not used.\n", state.tablePath.c_str(), what);
    state.tableUnusable = true;
}

}  // namespace

namespace {

// The sector named is the first of the request, not necessarily the one that failed; only a
// request for one sector names it exactly.
bool readReported(RecoveryState& state, std::uint32_t first, dos::DiskTransferStatus status) {
    if (!status.ok)
        say(state, "Error reading drive %c, sector %u (status %04x)\n", state.drive.letter(),
            static_cast<unsigned>(first), static_cast<unsigned>(status.status));
    return status.ok;
}

}  // namespace

bool readSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer) {
    return readReported(state, first, dos::absoluteRead(state.drive, dos::DiskIoPacket{first, count, buffer}));
}

bool readSectorsOnce(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer) {
    return readReported(state, first, dos::absoluteReadOnce(state.drive, dos::DiskIoPacket{first, count, buffer}));
}

bool writeSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer) {
    const dos::DiskTransferStatus status = dos::absoluteWrite(state.drive, dos::DiskIoPacket{first, count, buffer});
    if (!status.ok)
        say(state, "Error writing drive %c, sector %u (status %04x)\n", state.drive.letter(),
            static_cast<unsigned>(first), static_cast<unsigned>(status.status));
    return status.ok;
}

bool readLayout(RecoveryState& state) {
    const dos::DosResult<dos::ExtendedParameterBlock> block = dos::getExtendedDriveParameters(state.drive);
    if (block) state.layout = dos::layoutFromExtendedParameterBlock(*block);
    // FAT12 and FAT16 as the DOS 4 block within tells them.
    if (block && !state.layout.fat32()) state.layout = dos::layoutFromParameterBlock(*block);
    // The missing block is tested first, because state.layout then still holds whatever it held
    // before. The lower bound on the sector size also keeps out zero, by which
    // ChangedFatSectors::noteEntry would divide.
    if (!block || state.layout.bytesPerSector < dos::entrySize || state.layout.clusterCount == 0 ||
        state.layout.clusterCount > dos::maxFat32Clusters) {
        std::printf("Drive %s holds no FAT volume that can be read.\n", state.drive.name().c_str());
        return false;
    }
    return true;
}

bool readFat(RecoveryState& state) {
    // Sized for one whole copy, so 250 sectors of 512 bytes give 128000 bytes. The old contents
    // are gone even when the read then fails.
    state.fat.assign(tableSize(state.layout), 0);
    return readSectors(state, state.layout.fatSector(), static_cast<std::uint16_t>(state.layout.sectorsPerFat),
                       state.fat);
}

void readTable(RecoveryState& state) {
    // Both are reset before any early return, so that nothing of a table read earlier stays in
    // use.
    state.table.clear();
    state.tableUnusable = false;
    dos::SearchRecord record;
    const std::uint8_t anyFile = dos::attrReadOnly | dos::attrHidden | dos::attrSystem | dos::attrArchive;
    // Having no table is no problem: it stays empty without a message, and tableUnusable stays
    // false.
    if (!dos::findFirst(state.tablePath, anyFile, record)) return;
    const std::uint32_t size = tableSize(state.layout);
    // tableView decodes the table with the FAT's own codec, so it must be exactly as long as one
    // FAT copy.
    if (record.size() != size) return tableProblem(state, "has the wrong size for this drive");
    const dos::DosResult<dos::FileHandle> handle = dos::openFile(state.tablePath, 0);
    if (!handle) return tableProblem(state, "cannot be opened");
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t done = 0;
    while (done < size) {
        // The count read comes back in 16 bits, so a piece is at most 32768 bytes. A table of
        // 128000 bytes takes three full pieces and one of 29696; a shorter read just continues
        // from `done`.
        const std::size_t piece = std::min<std::size_t>(size - done, 0x8000);
        const dos::DosResult<std::uint16_t> read = dos::readFile(*handle, std::span(bytes).subspan(done, piece));
        if (!read || *read == 0) break;
        done += *read;
    }
    // Closed before the result is judged, so that a failed read gives the handle back too.
    dos::closeFile(*handle);
    if (done != size) return tableProblem(state, "cannot be read");
    // Only a complete table gets here, so state.table never holds part of one.
    state.table = std::move(bytes);
}

dos::FatView fatView(const RecoveryState& state) { return dos::FatView(state.fat, state.codec()); }

dos::FatView tableView(const RecoveryState& state) { return dos::FatView(state.table, state.codec()); }

namespace {

// Reads `directory.sectors` into its bytes, each run of neighbouring
// sectors at once. Where a run cannot be read, its sectors are read one by
// one, so that the message names the sector that failed. The directory
// holds them: the volume's memory does not keep them too.
bool readDirectorySectors(RecoveryState& state, Directory& directory) {
    const std::uint32_t bps = state.layout.bytesPerSector;
    const std::vector<std::uint32_t>& sectors = directory.sectors;
    // Sectors 100, 101, 102, 200 make one run of three and one of one. A run stops at 0xFFFF
    // sectors, the most the packet's 16-bit count can hold.
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t n = 1;
        while (i + n < sectors.size() && n < 0xFFFF && sectors[i + n] == sectors[i] + n) ++n;
        const std::span<std::uint8_t> run(directory.bytes.data() + i * bps, n * bps);
        const dos::DiskIoPacket packet{sectors[i], static_cast<std::uint16_t>(n), run};
        // The read of a whole run fails silently. If its sectors can then be read singly, the
        // directory still counts as read; a lone sector goes straight to the reported read.
        if (n == 1 || !dos::absoluteReadOnce(state.drive, packet).ok)
            for (std::size_t j = i; j < i + n; ++j)
                if (!readSectorsOnce(state, sectors[j], 1, std::span(directory.bytes.data() + j * bps, bps)))
                    return false;
        i += n;
    }
    return true;
}

}  // namespace

// `clusters` is ignored for a root. On failure the sector list is filled but `entries` has not
// been set from it, so the directory must not be used.
bool loadDirectory(RecoveryState& state, bool root, const std::vector<std::uint32_t>& clusters, Directory& directory) {
    const dos::VolumeLayout& l = state.layout;
    directory = Directory{};
    // The FAT12 and FAT16 root lies in a fixed range of sectors outside the clusters, so it has no
    // chain to follow.
    if (root && !l.fat32()) {
        for (std::uint32_t s = 0; s < l.rootSectors; ++s) directory.sectors.push_back(l.firstRootSector + s);
    } else {
        // A FAT32 root is the chain from its first cluster, as the FAT gives it.
        dos::ChainScratch walked;
        const std::vector<std::uint32_t> rootChain =
            root ? fatView(state).chain(l.rootCluster, l.clusterCount, walked) : std::vector<std::uint32_t>{};
        for (std::uint32_t k : root ? rootChain : clusters)
            for (std::uint32_t s = 0; s < l.sectorsPerCluster; ++s) directory.sectors.push_back(l.clusterSector(k) + s);
    }
    directory.bytes.resize(directory.sectors.size() * l.bytesPerSector);
    if (!readDirectorySectors(state, directory)) return false;
    // A fixed root has the number of entries the layout gives. Elsewhere the size tells it: one
    // cluster of 8 sectors of 512 bytes holds 4096 / 32 = 128.
    directory.entries = root && !l.fat32() ? l.rootEntries : directory.bytes.size() / dos::entrySize;
    return true;
}

// Takes the sector list from `seen` instead of following the chain again, so that an offset means
// the same place in both. `now` is emptied first and must not be the same object as `seen`.
bool reloadDirectory(RecoveryState& state, const Directory& seen, Directory& now) {
    now = Directory{};
    now.sectors = seen.sectors;
    now.entries = seen.entries;
    now.bytes.resize(seen.bytes.size());
    return readDirectorySectors(state, now);
}

// `changed` must have been sized for this layout's sectorsPerFat. The run limit of 0xFFFF keeps
// each count within the 16 bits writeSectors takes.
bool writeFat(RecoveryState& state, dos::ChangedFatSectors& changed) {
    const std::uint32_t bps = state.layout.bytesPerSector;
    return changed.writeEveryCopy(state.layout, 0xFFFF, [&](const dos::FatRun& run) {
        // The bytes are found by the sector within a copy, the target by the volume sector, so
        // every copy gets the same data. With 1 reserved sector and 9 per FAT, sector 3 of copy 1
        // goes to volume sector 13.
        const std::span<std::uint8_t> sectors(state.fat.data() + std::size_t{run.fatSector} * bps,
                                              std::size_t{run.count} * bps);
        return writeSectors(state, run.sector, static_cast<std::uint16_t>(run.count), sectors);
    });
}

}  // namespace unquenz
