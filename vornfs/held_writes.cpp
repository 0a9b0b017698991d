// SPDX-License-Identifier: MIT
#include "vornfs/held_writes.h"

#include <algorithm>
#include <iterator>

#include "vornfs/entry_making.h"
#include "vornfs/recovery_table.h"

namespace vornfs {

bool startHolding(MountState& state, MountState::Holding kind) {
    if (state.held && state.holding != kind && !writeBackHeld(state)) return false;
    if (!state.held) {
        state.held = true;
        state.heldSince = std::chrono::steady_clock::now();
    }
    state.holding = kind;
    // Entries (new ones, naming no cluster; or those marked erased) wait in
    // memory with the FAT; the data of growing files waits too.
    if (kind == MountState::Holding::fileWrites) state.volume->holdFatForFile();
    state.volume->startBuffering();
    return true;
}

bool writeBackHeld(MountState& state) {
    if (!state.held) return true;
    const MountState::Holding kind = state.holding;
    state.held = false;
    state.holding = MountState::Holding::nothing;
    if (kind == MountState::Holding::removals) {
        // The chains on the medium before the entries that let go of them,
        // and those before the FAT frees them (the volume's order).
        return writeTableChanges(state) && state.volume->writeBack();
    }
    // The data, the new entries (naming no cluster), then the FAT in every
    // copy; the hold ends here.
    bool ok = state.volume->writeBack();
    // The entries that name the clusters after a barrier (the volume sets
    // it before entries that follow other writes); closed files are let go.
    for (auto it = state.openFiles.begin(); it != state.openFiles.end();) {
        OpenFile& file = *it->second;
        if (file.entryHeld) {
            file.entryHeld = false;
            if (!file.removed) ok = setEntryData(state, file.place, file.first, file.size, !file.changeStamped) && ok;
            file.changeStamped = false;
        }
        it = file.users == 0 && !file.removed ? state.openFiles.erase(it) : std::next(it);
    }
    return ok;
}

bool writeBackWhenDue(MountState& state) {
    if (!state.held || std::chrono::steady_clock::now() - state.heldSince < heldWritesLimit) return true;
    return writeBackHeld(state);
}

int millisecondsUntilDue(const MountState& state) {
    if (!state.held) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(state.heldSince + heldWritesLimit -
                                                                            std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

}  // namespace vornfs
