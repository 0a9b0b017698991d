// SPDX-License-Identifier: MIT
#include "vornfs/removal.h"

#include <cerrno>
#include <vector>

#include "vornfs/directory_names.h"
#include "vornfs/entry_making.h"
#include "vornfs/file_contents.h"
#include "vornfs/recovery_table.h"

namespace vornfs {

// Skips removed files because a new entry can take over the slot of an erased one; matching on
// place alone could then return the old file.
OpenFile* openFileAt(MountState& state, const EntryPlace& place) {
    for (auto& [handle, file] : state.openFiles)
        if (!file->removed && file->place == place) return file.get();
    return nullptr;
}

// For an open file only the entry goes now: its chain is recorded here, and freeRemovedFile frees
// it later. The first cluster is taken from the open file rather than from the entry on the
// volume.
int removeEntry(MountState& state, const EntryPlace& place) {
    const std::optional<dos::DirectoryEntry> entry = entryAt(state, place);
    if (!entry) return -EIO;
    OpenFile* open = entry->isDirectory() ? nullptr : openFileAt(state, place);
    const std::uint32_t first = open != nullptr ? open->first : entry->startCluster(state.wideClusters);
    dos::Volume& v = *state.volume;
    if (!recordClusters(state, v.chain(first))) return -EIO;
    if (!eraseEntry(state, place)) return -EIO;
    if (open != nullptr) {
        open->removed = true;
        return 0;
    }
    if (first == 0) return 0;
    v.freeChain(first);
    return v.flushFat() ? 0 : -EIO;
}

int freeRemovedFile(MountState& state, OpenFile& file) {
    if (file.first == 0) return 0;
    dos::Volume& v = *state.volume;
    // What it grew by since its removal was recorded with nothing.
    if (!recordClusters(state, v.chain(file.first))) return -EIO;
    v.freeChain(file.first);
    // With first at 0 a second call returns at once, so the chain is not freed twice.
    file.first = 0;
    return v.flushFat() ? 0 : -EIO;
}

// Suppose the chain is 5, 6, 9 and one cluster is kept: 6 and 9 are recorded, 5 gets the end mark,
// and 6 and 9 are set to 0 in the FAT.
int shortenFile(MountState& state, const EntryPlace& place, bool removed, std::uint32_t& first, std::uint32_t& size,
                std::uint32_t newSize) {
    dos::Volume& v = *state.volume;
    const std::vector<std::uint32_t> chain = first == 0 ? std::vector<std::uint32_t>{} : v.chain(first);
    const std::uint32_t keep = clustersFor(state, newSize);
    // No cluster is let go, so neither the table nor the FAT changes; only the size in the entry
    // does.
    if (keep >= chain.size()) {
        size = newSize;
        return removed || setEntryData(state, place, first, size, true) ? 0 : -EIO;
    }
    // Copied out before any link changes, as the chain can't be followed from the FAT once it is
    // cut.
    const std::vector<std::uint32_t> freed(chain.begin() + keep, chain.end());
    if (!recordClusters(state, freed)) return -EIO;
    // Best effort: with no room in the directory the chain is still in the
    // table, reachable from its first cluster.
    if (!removed) leaveErasedCopy(state, place);
    // A file cut to nothing has no first cluster, which its entry shows as 0.
    const std::uint32_t newFirst = keep == 0 ? 0 : first;
    if (!removed && !setEntryData(state, place, newFirst, newSize, true)) return -EIO;
    if (keep > 0) v.setFatLink(chain[keep - 1], v.codec().endMark());
    for (const std::uint32_t k : freed) v.setFatLink(k, 0);
    // The caller's values move only after the entry is written; an earlier -EIO leaves both as
    // they were.
    first = newFirst;
    size = newSize;
    return v.flushFat() ? 0 : -EIO;
}

}  // namespace vornfs
