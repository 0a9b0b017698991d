// SPDX-License-Identifier: MIT
// Writes held in memory, of one kind at a time, each written back in the
// order that leaves lost clusters at worst:
// - a file written request after request keeps its data (held by the
//   volume, joined into few writes), the FAT it grows by and its entry:
//   data, then the FAT in every copy, then, after a barrier, the entries;
// - removals (unlink, rmdir) keep the chains recorded in the table, the
//   entries marked erased and the FAT that frees them: the table, a
//   barrier, the entries, a barrier, the FAT.
// They are written back within a second, at every close of a written file,
// on fsync and statfs, before a change of another kind and at the unmount.
#pragma once

#include <chrono>

#include "vornfs/mount_state.h"

namespace vornfs {

inline constexpr std::chrono::milliseconds heldWritesLimit{1000};

// From now on, until writeBackHeld, writes of `kind` stay in memory
// (what another kind held is written back first). False when that failed.
bool startHolding(MountState& state, MountState::Holding kind);
// Writes back everything held. False when a write failed.
bool writeBackHeld(MountState& state);
// writeBackHeld once what is held has waited heldWritesLimit.
bool writeBackWhenDue(MountState& state);
// How long the loop may wait for a request before writeBackWhenDue is due;
// -1 when nothing is held.
int millisecondsUntilDue(const MountState& state);

}  // namespace vornfs
