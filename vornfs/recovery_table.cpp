// SPDX-License-Identifier: MIT
#include "vornfs/recovery_table.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "common/table_name.h"
#include "ondisk/fat_view.h"
#include "vornfs/directory_names.h"
#include "vornfs/entry_making.h"
#include "vornfs/file_contents.h"

namespace vornfs {

namespace {

// A read-only table at rest, as quenz leaves it.
constexpr std::uint8_t tableAttributes = 0x01;

// Reads and writes table entries with the volume's own FAT codec, so cluster k sits at the same
// byte offset here as in the FAT. The callers count on set() reaching state.table.bytes, since
// writeTable takes its bytes from there.
dos::FatTable tableView(MountState& state) { return dos::FatTable(state.table.bytes, state.volume->codec()); }

// Notes the table sectors that cluster k's entry lies in as changed.
void noteEntryChanged(MountState& state, std::uint32_t k) {
    const dos::FatCodec& codec = state.volume->codec();
    const std::uint32_t offset = codec.linkOffset(k);
    const std::uint32_t bps = state.volume->layout().bytesPerSector;
    state.table.changedSectors.insert(offset / bps);
    // An entry can straddle two sectors, so the sector of its last byte is noted too. With
    // 512-byte sectors, a 2-byte entry at offset 511 gives 511 / 512 = 0 and 512 / 512 = 1; when
    // both quotients agree, the set keeps one number.
    state.table.changedSectors.insert((offset + codec.entryBytes() - 1) / bps);
}

// Writes every changed sector of the table, then a barrier.
bool writeTable(MountState& state) {
    if (state.table.changedSectors.empty()) return true;
    const dos::VolumeLayout& layout = state.volume->layout();
    const std::uint32_t bps = layout.bytesPerSector;
    bool ok = true;
    for (const std::uint32_t s : state.table.changedSectors) {
        // Changed sectors are numbered from the start of the table, while the table file may lie
        // scattered over the volume. With 4 sectors per cluster, table sector 9 is in clusters[2],
        // one sector past that cluster's first.
        const std::uint32_t cluster = state.table.clusters[s / layout.sectorsPerCluster];
        const std::uint32_t sector = layout.clusterSector(cluster) + s % layout.sectorsPerCluster;
        const std::span<const std::uint8_t> bytes(state.table.bytes.data() + std::size_t{s} * bps, bps);
        // The write stands before `&& ok`, so a failed sector does not keep the later ones from
        // being tried.
        ok = state.volume->writeSectors(sector, bytes) && ok;
    }
    // After a failure the set stays as it is, and the next call writes those sectors again.
    if (!ok) return false;
    state.table.changedSectors.clear();
    return state.volume->barrier();
}

// Reads the table through its directory entry at state.table.place, which must be set before the
// call. The cluster chain found here is kept, because writeTable later maps sectors through it
// without asking the FAT again.
bool loadTable(MountState& state) {
    const dos::VolumeLayout& layout = state.volume->layout();
    const std::uint32_t size = tableBytes(state);
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, state.table.place);
    if (!entry) return false;
    state.table.clusters = state.volume->chain(entry->startCluster(state.wideClusters));
    // A chain too short for the table is refused here; the loop below would otherwise index past
    // the end of clusters.
    if (std::uint64_t{state.table.clusters.size()} * layout.bytesPerCluster() < size) return false;
    state.table.bytes.assign(std::size_t{size}, 0);
    std::vector<std::uint8_t> cluster(layout.bytesPerCluster());
    for (std::size_t i = 0; i * layout.bytesPerCluster() < size; ++i) {
        if (!state.volume->readSectors(layout.clusterSector(state.table.clusters[i]), layout.sectorsPerCluster, cluster,
                                       false))
            return false;
        const std::size_t at = i * layout.bytesPerCluster();
        // The last cluster may be only partly table. For 4608 bytes in 1024-byte clusters the
        // fifth round starts at 4096 and copies 512 bytes; copying the whole cluster would run
        // past the buffer.
        std::memcpy(state.table.bytes.data() + at, cluster.data(), std::min<std::size_t>(cluster.size(), size - at));
    }
    // Set only after a complete read: until then recordClusters and clearClusters succeed without
    // touching the table.
    state.table.present = true;
    return true;
}

// Clears the entry of every cluster in use, as a quenz run clears those in
// the windows it writes.
bool clearTakenClusters(MountState& state) {
    const dos::FatTable table = tableView(state);
    const std::uint32_t last = state.volume->layout().lastCluster();
    for (std::uint32_t k = 2; k <= last; ++k) {
        // Entries already 0 are passed over, so that only sectors that really change are written.
        if (state.volume->fatLink(k) != 0 && table.get(k) != 0) {
            table.set(k, 0);
            noteEntryChanged(state, k);
        }
    }
    return writeTable(state);
}

bool createTable(MountState& state, std::string& message) {
    const dos::VolumeLayout& layout = state.volume->layout();
    const std::uint32_t size = tableBytes(state);
    // Rounds up to whole clusters: 4608 bytes in clusters of 1024 give (4608 + 1023) / 1024 = 5.
    const std::uint32_t count = (size + layout.bytesPerCluster() - 1) / layout.bytesPerCluster();
    // Checked before the entry is made, so a volume without room is turned down with its directory
    // unchanged.
    if (state.volume->freeClusterCount() < count) {
        message = "vornfs: " + state.name + " has no room for a Vorn File Table";
        return false;
    }
    NewEntry made;
    made.attributes = tableAttributes;
    const int e = makeEntry(state, 0, std::string(common::tableFileName), made);
    if (e != 0) {
        message = "vornfs: the Vorn File Table could not be created on " + state.name;
        return false;
    }
    std::uint32_t first = 0;
    std::uint32_t written = 0;
    const int w = growFile(state, first, written, size);
    // The entry gets its first cluster and size only once the file has grown to its full length.
    if (w != 0 || !setEntryData(state, made.place, first, size, true)) {
        message = "vornfs: the Vorn File Table could not be written on " + state.name;
        return false;
    }
    // loadTable starts from this place, so a new table is read back the same way as one that was
    // found.
    state.table.place = made.place;
    return true;
}

}  // namespace

// Also the exact size an existing table must have: with 512-byte sectors and 9 sectors per FAT,
// 4608 bytes.
std::uint32_t tableBytes(const MountState& state) {
    const dos::VolumeLayout& layout = state.volume->layout();
    return std::uint32_t{layout.bytesPerSector} * layout.sectorsPerFat;
}

bool isTablePlace(const MountState& state, const EntryPlace& place) {
    return state.table.present && place == state.table.place;
}

// Runs in the order find or create, load, then clear, since clearing works on the bytes that
// loadTable brought into memory. `message` is left alone for missing and wrongSize, so the caller
// has to word those two itself.
TableCheck prepareTable(MountState& state, std::string& message) {
    dos::DirectoryImage* root = directoryAt(state, 0);
    if (root == nullptr) {
        message = "vornfs: the root directory of " + state.name + " cannot be read";
        return TableCheck::failed;
    }
    std::uint8_t name[11];
    std::copy_n(common::tableEntryName, 11, name);
    const std::size_t index = root->firstNamed(name);
    if (index == dos::DirectoryImage::npos) {
        if (!state.options.createTable) return TableCheck::missing;
        if (!createTable(state, message)) return TableCheck::failed;
    } else {
        state.table.place = EntryPlace{0, index};
        if (root->entry(index).fileSize() != tableBytes(state)) return TableCheck::wrongSize;
    }
    if (!loadTable(state)) {
        message = "vornfs: the Vorn File Table of " + state.name + " cannot be read";
        return TableCheck::failed;
    }
    if (!clearTakenClusters(state)) {
        message = "vornfs: the Vorn File Table of " + state.name + " cannot be written";
        return TableCheck::failed;
    }
    return TableCheck::ready;
}

// Must run while the FAT still holds the chain: the links are copied from it, and a chain already
// freed would be recorded as zeros.
bool recordClusters(MountState& state, const std::vector<std::uint32_t>& clusters) {
    if (!state.table.present || clusters.empty()) return true;
    const dos::FatTable table = tableView(state);
    for (const std::uint32_t k : clusters) {
        table.set(k, state.volume->fatLink(k));
        noteEntryChanged(state, k);
    }
    // The noted sectors stay in changedSectors for now. Whoever ends the hold has to call
    // writeTableChanges, or the records exist in memory only.
    if (state.held && state.holding == MountState::Holding::removals) return true;
    return writeTable(state);
}

bool writeTableChanges(MountState& state) { return writeTable(state); }

// Unlike recordClusters, this writes at once even while removals are held, and changes still
// waiting in changedSectors go out with it.
bool clearClusters(MountState& state, const std::vector<std::uint32_t>& clusters) {
    if (!state.table.present) return true;
    const dos::FatTable table = tableView(state);
    for (const std::uint32_t k : clusters) {
        if (table.get(k) == 0) continue;
        table.set(k, 0);
        noteEntryChanged(state, k);
    }
    return writeTable(state);
}

}  // namespace vornfs
