// SPDX-License-Identifier: MIT
// Writes held in memory, of one kind at a time, each written back in the
// order that leaves lost clusters at worst:
// - files made and written request after request keep their new entries
//   (naming no cluster yet), their data (held by the volume, joined into
//   few writes), the FAT they grow by and their sizes: data, the new
//   entries, the FAT in every copy, then, after a barrier, the entries
//   that name the clusters;
// - removals (unlink, rmdir) keep the chains recorded in the table, the
//   entries marked erased and the FAT that frees them: the table, a
//   barrier, the entries, a barrier, the FAT.
// Changes of attributes and times (chmod, utimens) name no cluster: they
// join whichever kind is held, written back with its entries.
// They are written back within a second, on fsync and statfs, before a
// change of another kind and at the unmount (not at a close: the files
// copied within a second reach the device together).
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
