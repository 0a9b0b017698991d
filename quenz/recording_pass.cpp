// SPDX-License-Identifier: MIT
#include "quenz/recording_pass.h"

#include <cstdio>
#include <span>

#include "dos/services.h"
#include "quenz/directory_walk.h"
#include "quenz/drive_geometry.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"
#include "quenz/table_upkeep.h"
#include "quenz/table_window.h"

namespace quenz {

namespace {

// While it is being written the table carries the archive attribute
// only.
void openTable(RunState& state) {
    if (!dos::setAttributes(state.tablePath, dos::attrArchive))
        stopToProtect(state, "Error in set file attribute function.\n");
    const dos::DosResult<dos::FileHandle> opened = dos::openFile(state.tablePath, 2);
    if (!opened) {
        std::printf("Error opening file: %s\n", state.tablePath.c_str());
        stopToProtect(state, "");
    }
    state.tableHandle = *opened;
    state.tableOpen = true;
}

// A table that fits one window is read whole, straight after opening.
// When that read fails the window does not hold the table, and writing it
// back would overwrite what earlier runs recorded: the run ends there.
void loadFirstTableWindow(RunState& state) {
    if (!tableInOneWindow(state)) {
        loadTableWindow(state, 1);
        return;
    }
    const std::span<std::uint8_t> whole(state.tableWindow.data(), tableSize(state.geometry));
    const dos::DosResult<std::uint16_t> read = dos::readFile(state.tableHandle, whole);
    state.currentTableWindow = 1;
    if (!read || *read != whole.size()) abandonTable(state, "9k error in read\n");
    keepOriginalWindow(state, 1);
    clearTakenClusters(state);
}

// With a directory part the walk goes there; without one the root is
// scanned, and a subdirectory of the root named exactly is scanned next.
void searchDirectories(RunState& state) {
    if (!state.directoryPart.empty()) {
        state.findingDirectory = true;
        walkPath(state);
        return;
    }
    rootPrefix(state);
    scanRootDirectory(state);
    if (!state.descendPending) return;
    state.findingDirectory = false;
    walkDirectoryChain(state);
}

// A close or attribute change that fails leaves the chains written
// but the table not as it must be at rest: the run stops, and the table gets
// its bytes from before the run back (stopToProtect opens it again for that).
void closeTable(RunState& state) {
    state.tableOpen = false;
    if (!dos::closeFile(state.tableHandle)) stopToProtect(state, "9k Error closing file.\n");
    if (!dos::setAttributes(state.tablePath, dos::attrReadOnly))
        stopToProtect(state, "Error in set file attribute function.\n");
    state.windowStored.assign(state.windowStored.size(), false);
}

}  // namespace

void recordFiles(RunState& state) {
    openTable(state);
    loadFirstTableWindow(state);
    state.scanDone = false;
    searchDirectories(state);
    storeTableWindow(state, state.currentTableWindow);
    closeTable(state);
}

}  // namespace quenz
