// SPDX-License-Identifier: MIT
// Every way the mount frees clusters, each in the one order that keeps the
// promise of the recovery table: the chain recorded in the table and on
// the medium, then the entries marked erased (E5h, long-name entries too),
// then the chain freed in the FAT. A file still open keeps its clusters
// until its last release.
#pragma once

#include <cstdint>

#include "vornfs/mount_state.h"

namespace vornfs {

// The open file of a place, if one is open there (and not removed).
OpenFile* openFileAt(MountState& state, const EntryPlace& place);

// Removes the file or empty directory whose 8.3 entry is at `place`.
// 0, or -EIO.
int removeEntry(MountState& state, const EntryPlace& place);

// Frees the clusters of a file removed while open, at its last release.
int freeRemovedFile(MountState& state, OpenFile& file);

// Cuts the file at `place` (its data `first`, `size`) to `newSize`, shorter:
// the clusters it lets go of recorded, an erased copy of its old entry left
// beside it, the entry shortened, the clusters freed. `first` and `size`
// follow. The entry of a file removed while open is not written.
int shortenFile(MountState& state, const EntryPlace& place, bool removed, std::uint32_t& first, std::uint32_t& size,
                std::uint32_t newSize);

}  // namespace vornfs
