// SPDX-License-Identifier: MIT
#include "quenz/file_selection.h"

#include <algorithm>

#include "common/table_name.h"
#include "ondisk/directory_entry.h"
#include "quenz/chain_recording.h"
#include "quenz/drive_geometry.h"
#include "quenz/name_pattern.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

// The recovery table, in the root. While the pass runs it carries the
// archive attribute only, so it would pass for a plain file; by the time
// ERASE runs it is read-only again and ERASE leaves it.
bool isTheTable(const RunState& state, const dos::DirectoryEntry& entry) {
    static constexpr NamePattern tableName = detail::patternOf(common::tableEntryName);
    const DriveGeometry& g = state.geometry;
    const bool rootSector =
        g.fat32() ? state.scanningRoot : state.scanSector >= g.firstRootSector && state.scanSector < g.rootEndSector;
    return rootSector && std::equal(tableName.begin(), tableName.end(), entry.name());
}

// The pattern no longer names the directory: from now on every entry
// matches, in the directory that becomes the target.
void retarget(RunState& state, std::uint32_t firstCluster) {
    state.searchPattern[0] = '*';
    state.searchPattern[8] = '*';
    state.currentCluster = firstCluster;
    state.descendPending = true;
    state.directoryTaken = true;
}

void takeFile(RunState& state, const dos::DirectoryEntry& entry) {
    // A name without '?' and '*' names one file: nothing after it.
    if (!state.nameStar && !state.extensionStar && !state.questionSeen) finishScan(state);
    recordChain(state, entry.startCluster(state.geometry.fat32()));
}

void takeDirectory(RunState& state, const dos::DirectoryEntry& entry) {
    if (state.questionSeen) return;
    std::uint32_t firstCluster = entry.startCluster(state.geometry.fat32());
    // A FAT32 ".." may name the root by its first cluster.
    if (state.geometry.fat32() && firstCluster == state.geometry.rootCluster) firstCluster = 0;
    if (state.parentTarget) {
        retarget(state, firstCluster);
        if (firstCluster == 0) {
            state.descendPending = false;
            state.atRoot = true;
        }
        finishScan(state);
        return;
    }
    if (state.nameStar || state.extensionStar) return;
    retarget(state, firstCluster);
    finishScan(state);
}

}  // namespace

void readDirectorySector(RunState& state) {
    readSectors(state, state.targetDrive, state.scanSector, 1, state.directorySector);
}

void finishScan(RunState& state) {
    state.scanDone = true;
    state.scanSector = state.geometry.rootEndSector;
}

void endDirectory(RunState& state) {
    state.directoryEnded = true;
    state.scanSector = state.geometry.rootEndSector;
}

void selectFiles(RunState& state) {
    readDirectorySector(state);
    for (std::size_t i = 0; i < state.geometry.entriesPerSector && !state.scanDone; ++i) {
        const dos::DirectoryEntry entry{state.directorySector.data() + i * dos::entrySize};
        if (entry.neverUsed()) {
            endDirectory(state);
            return;
        }
        if (!matchName(state, entry.name()) || !matchExtension(state, entry.name())) continue;
        if (entry.deleted()) continue;
        const std::uint8_t attributes = entry.attributes();
        if (isPlainFile(attributes)) {
            if (!isTheTable(state, entry)) takeFile(state, entry);
            continue;
        }
        if (!isDirectoryEntry(attributes) || state.directoryTaken) continue;
        takeDirectory(state, entry);
    }
}

}  // namespace quenz
