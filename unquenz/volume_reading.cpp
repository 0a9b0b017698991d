#include "unquenz/volume_reading.h"

#include <algorithm>
#include <cstdio>

#include "dos/bytes.h"
#include "dos/fat_codec.h"
#include "dos/services.h"

namespace unquenz {

namespace {

dos::FatCodec codecOf(const Layout& layout) { return dos::FatCodec(layout.fat12()); }

std::uint32_t tableSize(const Layout& layout) { return std::uint32_t{layout.bytesPerSector} * layout.sectorsPerFat; }

// Clusters of a directory's chain from the FAT, ending at an end mark, at a
// link that names no cluster, and after clusterCount clusters.
std::vector<std::uint32_t> directoryChain(const RecoveryState& state, std::uint32_t first) {
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t k = first; state.layout.isCluster(k) && clusters.size() < state.layout.clusterCount;) {
        clusters.push_back(k);
        const std::uint16_t next = fatValue(state, k);
        if (state.layout.endMark(next)) break;
        k = next;
    }
    return clusters;
}

bool loadDirectory(RecoveryState& state, std::uint32_t cluster, Directory& directory) {
    const Layout& l = state.layout;
    directory = Directory{};
    if (cluster == 0) {
        for (std::uint32_t s = 0; s < l.rootSectors; ++s) directory.sectors.push_back(l.firstRootSector + s);
    } else {
        for (std::uint32_t k : directoryChain(state, cluster))
            for (std::uint32_t s = 0; s < l.sectorsPerCluster; ++s) directory.sectors.push_back(l.clusterSector(k) + s);
    }
    directory.bytes.resize(directory.sectors.size() * l.bytesPerSector);
    for (std::size_t i = 0; i < directory.sectors.size(); ++i) {
        const std::span<std::uint8_t> sector(directory.bytes.data() + i * l.bytesPerSector, l.bytesPerSector);
        if (!readSectors(state, directory.sectors[i], 1, sector)) return false;
    }
    directory.entries = cluster == 0 ? l.rootEntries : directory.bytes.size() / 32;
    return true;
}

}  // namespace

bool readSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer) {
    const dos::AbsoluteReadStatus status = dos::absoluteRead(state.layout.drive, dos::DiskIoPacket{first, count, buffer});
    if (!status.ok) std::printf("Error reading drive %c, sector %u (status %04x)\n", 'A' + state.layout.drive,
                                static_cast<unsigned>(first), static_cast<unsigned>(status.status));
    return status.ok;
}

bool writeSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer) {
    const dos::AbsoluteReadStatus status = dos::absoluteWrite(state.layout.drive, dos::DiskIoPacket{first, count, buffer});
    if (!status.ok) std::printf("Error writing drive %c, sector %u (status %04x)\n", 'A' + state.layout.drive,
                                static_cast<unsigned>(first), static_cast<unsigned>(status.status));
    return status.ok;
}

bool readLayout(RecoveryState& state) {
    Layout& l = state.layout;
    const dos::DosResult<dos::DriveParameterBlock> block = dos::getDriveParameters(static_cast<std::uint8_t>(l.drive + 1));
    if (!block) {
        std::printf("Drive %c: holds no FAT12 or FAT16 volume that can be read.\n", 'A' + l.drive);
        return false;
    }
    const std::uint8_t* p = block->data();
    l.bytesPerSector = dos::load16(p + 0x02);
    l.sectorsPerCluster = static_cast<std::uint8_t>(p[0x04] + 1);
    l.reservedSectors = dos::load16(p + 0x06);
    l.fatCount = p[0x08];
    l.rootEntries = dos::load16(p + 0x09);
    l.firstDataSector = dos::load16(p + 0x0B);
    l.clusterCount = static_cast<std::uint16_t>(dos::load16(p + 0x0D) - 1);
    l.sectorsPerFat = dos::load16(p + 0x0F);
    l.firstRootSector = l.reservedSectors + std::uint32_t{l.fatCount} * l.sectorsPerFat;
    l.rootSectors = (std::uint32_t{l.rootEntries} * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    return true;
}

bool readFat(RecoveryState& state) {
    state.fat.assign(tableSize(state.layout), 0);
    return readSectors(state, state.layout.reservedSectors, state.layout.sectorsPerFat, state.fat);
}

void readTable(RecoveryState& state) {
    state.table.clear();
    dos::SearchRecord record;
    const std::uint8_t anyFile = dos::attrReadOnly | dos::attrHidden | dos::attrSystem | dos::attrArchive;
    if (!dos::findFirst(state.tablePath, anyFile, record)) return;
    const std::uint32_t size = tableSize(state.layout);
    if (record.size() != size) {
        std::printf("%s has the wrong size for this drive; it is not used.\n", state.tablePath.c_str());
        return;
    }
    const dos::DosResult<dos::FileHandle> handle = dos::openFile(state.tablePath, 0);
    if (!handle) {
        std::printf("%s cannot be opened; it is not used.\n", state.tablePath.c_str());
        return;
    }
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t done = 0;
    while (done < size) {
        const std::size_t piece = std::min<std::size_t>(size - done, 0x8000);
        const dos::DosResult<std::uint16_t> read = dos::readFile(*handle, std::span(bytes).subspan(done, piece));
        if (!read || *read == 0) break;
        done += *read;
    }
    dos::closeFile(*handle);
    if (done != size) {
        std::printf("%s cannot be read; it is not used.\n", state.tablePath.c_str());
        return;
    }
    state.table = std::move(bytes);
}

bool readDirectory(RecoveryState& state, const std::vector<dos::ShortName>& components, Directory& directory) {
    std::uint32_t cluster = 0;
    for (const dos::ShortName& name : components) {
        Directory parent;
        if (!loadDirectory(state, cluster, parent)) return false;
        bool found = false;
        for (std::size_t i = 0; i < parent.entryCount() && !found; ++i) {
            const std::uint8_t* e = parent.entry(i);
            if (e[0] == 0x00) break;
            if (e[0] == 0xE5 || (e[11] & 0x0F) == 0x0F || !(e[11] & dos::attrDirectory)) continue;
            if (!std::equal(name.begin(), name.end(), e)) continue;
            cluster = dos::load16(e + 26);
            found = state.layout.isCluster(cluster);
        }
        if (!found) return false;
    }
    return loadDirectory(state, cluster, directory);
}

bool readDirectory(RecoveryState& state, const std::vector<dos::ShortName>& components) {
    if (!readDirectory(state, components, state.directory)) return false;
    state.components = components;
    return true;
}

std::uint16_t fatValue(const RecoveryState& state, std::uint32_t k) { return codecOf(state.layout).get(state.fat, k); }

std::uint16_t tableValue(const RecoveryState& state, std::uint32_t k) {
    return codecOf(state.layout).get(state.table, k);
}

void setFatValue(RecoveryState& state, std::uint32_t k, std::uint16_t value, std::vector<bool>& changedSectors) {
    const dos::FatCodec codec = codecOf(state.layout);
    codec.set(state.fat, k, value);
    const std::uint32_t e = codec.entryOffset(k);
    changedSectors.resize(state.layout.sectorsPerFat, false);
    changedSectors[e / state.layout.bytesPerSector] = true;
    changedSectors[(e + 1) / state.layout.bytesPerSector] = true;
}

bool writeFat(RecoveryState& state, const std::vector<bool>& changedSectors) {
    const Layout& l = state.layout;
    bool ok = true;
    for (std::uint32_t s = 0; s < changedSectors.size(); ++s) {
        if (!changedSectors[s]) continue;
        const std::span<std::uint8_t> sector(state.fat.data() + std::size_t{s} * l.bytesPerSector, l.bytesPerSector);
        for (std::uint32_t copy = 0; copy < l.fatCount; ++copy)
            ok = writeSectors(state, l.reservedSectors + copy * std::uint32_t{l.sectorsPerFat} + s, 1, sector) && ok;
    }
    return ok;
}

}  // namespace unquenz
