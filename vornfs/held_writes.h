// SPDX-License-Identifier: MIT
// Writes held in memory: a file written request after request keeps its
// data (held by the volume, joined into few writes), the FAT it grows by
// and its entry in memory, and they reach the device together in the order
// that leaves lost clusters at worst (data, then the FAT in every copy,
// then the entries that name them, a barrier before the entries). They are
// written back within a second, at every close of the file, on fsync and
// statfs, before any other change of the volume, and at the unmount.
#pragma once

#include <chrono>

#include "vornfs/mount_state.h"

namespace vornfs {

inline constexpr std::chrono::milliseconds heldWritesLimit{1000};

// From now on, until writeBackHeld: FAT changes and the data of growing
// files stay in memory.
void startHolding(MountState& state);
// Writes back everything held. False when a write failed.
bool writeBackHeld(MountState& state);
// writeBackHeld once what is held has waited heldWritesLimit.
bool writeBackWhenDue(MountState& state);
// How long the loop may wait for a request before writeBackWhenDue is due;
// -1 when nothing is held.
int millisecondsUntilDue(const MountState& state);

}  // namespace vornfs
