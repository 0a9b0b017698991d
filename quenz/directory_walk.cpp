// SPDX-License-Identifier: MIT
#include "quenz/directory_walk.h"

#include <algorithm>
#include <string>

#include "ondisk/directory_entry.h"
#include "dos/services.h"
#include "ondisk/short_name.h"
#include "quenz/fat_window.h"
#include "quenz/file_selection.h"
#include "quenz/name_pattern.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

bool isCluster(const RunState& state, std::uint32_t k) {
    // Clusters are numbered from 2, so a count of 100 makes 2 to 101 valid.
    return k >= 2 && k <= std::uint32_t{state.geometry.clusterCount} + 1;
}

// Either flag stops a chain walk, but scanDone is the one the callers read as "subdirectory
// found".
bool scanOver(const RunState& state) { return state.scanDone || state.directoryEnded; }

void scanOneSector(RunState& state) {
    if (state.findingDirectory)
        findSubdirectory(state);
    else
        selectFiles(state);
}

// A relative directory part goes behind the drive's current directory:
// A\B and SUB\ give A\B\SUB\, the root and SUB\ give SUB\.
void joinCurrentDirectory(RunState& state) {
    // The backslash put in front becomes the separator: "SUB\" turns into "\SUB\" and fits behind
    // "A\B". It is taken off again when the current directory is empty. The text is saved in
    // `relative` because readCurrentDirectory overwrites directoryPart.
    rootPrefix(state);
    std::string relative = state.directoryPart;
    readCurrentDirectory(state);
    if (state.directoryPart.empty()) {
        state.relativeToRoot = true;
        relative.erase(0, 1);
    }
    state.directoryPart += relative;
    // The pattern in hand came from the relative part alone, so reading starts again at the front
    // of the joined path.
    state.componentCursor = 0;
    nextComponent(state);
}

bool pathLeft(const RunState& state) { return state.componentCursor < state.directoryPart.size(); }

// The path always starts at the root (the current directory is a path
// from the root too), where "." stays and ".." has nowhere to go.
void skipLeadingDots(RunState& state) {
    while (state.searchPattern == selfPattern || state.searchPattern == parentEntryPattern) {
        if (state.searchPattern == parentEntryPattern) abandonToErase(state);
        nextComponent(state);
    }
}

// The component must be a subdirectory of the root.
void findInRoot(RunState& state) {
    scanRootDirectory(state);
    if (!state.scanDone) abandonToErase(state);
}

// The components after the first, each looked for in the directory the
// one before it reached.
void followComponents(RunState& state) {
    while (pathLeft(state)) {
        nextComponent(state);
        // The ".." entry of a first-level directory leads back to the root, which is scanned by
        // sector range and not by chain. In A\..\B, A is found in the root, ".." sets atRoot, and
        // B is looked for in the root again.
        if (!state.atRoot) {
            walkDirectoryChain(state);
            continue;
        }
        if (state.searchPattern == parentEntryPattern) abandonToErase(state);
        if (state.searchPattern == selfPattern) continue;
        findInRoot(state);
        state.atRoot = false;
    }
}

// The files of the directory reached; the selection may move on
// once, to a directory named exactly or to the parent.
void selectInTarget(RunState& state) {
    buildPattern(state);
    state.findingDirectory = false;
    rootPrefix(state);
    // Set here to enter the loop; each walk clears it at its start, so another round follows only
    // if the selection has set it again.
    state.descendPending = true;
    while (state.descendPending && !state.atRoot) walkDirectoryChain(state);
    if (!state.atRoot) return;
    state.descendPending = false;
    scanRootDirectory(state);
    while (state.descendPending) walkDirectoryChain(state);
}

}  // namespace

void readCurrentDirectory(RunState& state) {
    const dos::DosResult<std::string> current = dos::getCurrentDirectory(state.targetDrive);
    state.directoryPart = current ? dos::upperDos(*current) : std::string();
}

void rootPrefix(RunState& state) {
    state.directoryPart.insert(state.directoryPart.begin(), '\\');
    if (state.directoryPart.size() > maxDirectoryLength) state.directoryPart.resize(maxDirectoryLength);
}

void findSubdirectory(RunState& state) {
    readDirectorySector(state);
    for (std::size_t i = 0; i < state.geometry.entriesPerSector; ++i) {
        const dos::DirectoryEntry entry{state.directorySector.data() + i * dos::entrySize};
        if (entry.neverUsed()) {
            endDirectory(state);
            return;
        }
        if (state.componentUnfit || !std::equal(state.searchPattern.begin(), state.searchPattern.end(), entry.name()))
            continue;
        if (!isDirectoryEntry(entry.attributes())) continue;
        state.scanSector = state.geometry.rootEndSector;
        state.currentCluster = entry.startCluster(state.geometry.fat32());
        // A FAT32 ".." may name the root by its first cluster.
        if (state.geometry.fat32() && state.currentCluster == state.geometry.rootCluster) state.currentCluster = 0;
        if (state.searchPattern == parentEntryPattern && state.currentCluster == 0) {
            if (state.atRoot) abandonToErase(state);
            state.atRoot = true;
        } else if (!isCluster(state, state.currentCluster)) {
            abandonToErase(state);
        }
        state.scanDone = true;
        return;
    }
}

namespace {

// Scans the directory whose chain begins at currentCluster, cluster by
// cluster. The one walk, with no list of the clusters walked. A scan that
// finds what it looks for ends the walk, currentCluster as the scan left it.
void scanClusterChain(RunState& state) {
    const DriveGeometry& g = state.geometry;
    dos::walkChainCounted(state.currentCluster, g.clusterCount, [&](std::uint32_t k) -> std::uint32_t {
        const std::uint32_t first = (k - 2) * std::uint32_t{g.sectorsPerCluster} + g.firstDataSector;
        for (std::uint32_t i = 0; i < g.sectorsPerCluster && !scanOver(state); ++i) {
            state.scanSector = first + i;
            scanOneSector(state);
        }
        if (scanOver(state)) return 0;
        fatEntry(state, k);
        state.currentCluster = fatLink(state, k);
        return state.currentCluster;
    });
}

}  // namespace

void walkDirectoryChain(RunState& state) {
    state.descendPending = false;
    state.scanDone = false;
    state.directoryEnded = false;
    state.scanningRoot = false;
    scanClusterChain(state);
    if (!state.scanDone && state.findingDirectory) abandonToErase(state);
}

void scanRootDirectory(RunState& state) {
    const DriveGeometry& g = state.geometry;
    state.scanDone = false;
    state.directoryEnded = false;
    if (g.fat32()) {
        // A FAT32 root is a cluster chain like any other directory; what
        // the scan of it leaves in currentCluster is the directory it found
        // (or the last cluster scanned, which no one reads).
        state.scanningRoot = true;
        state.currentCluster = g.rootCluster;
        scanClusterChain(state);
        state.scanningRoot = false;
        return;
    }
    for (state.scanSector = g.firstRootSector; (state.scanSector & 0xFFFF) < g.rootEndSector; ++state.scanSector)
        scanOneSector(state);
}

void walkPath(RunState& state) {
    state.componentCursor = 0;
    nextComponent(state);
    if (!state.currentDirFetched && !state.rootAnchored) joinCurrentDirectory(state);
    // A path longer than its buffer cannot be followed as it stands.
    if (state.directoryPart.size() > maxDirectoryLength) abandonToErase(state);
    state.scanDone = false;
    skipLeadingDots(state);
    if (state.searchPattern == blankPattern && !state.componentUnfit) {
        state.atRoot = true;
    } else {
        findInRoot(state);
        followComponents(state);
    }
    selectInTarget(state);
}

}  // namespace quenz
