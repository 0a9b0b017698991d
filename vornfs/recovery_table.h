// SPDX-License-Identifier: MIT
// The recovery table VORNFILE.TAB as the mount keeps it: found (or built)
// at the mount, held whole in memory, and written sector by sector where it
// changes. Every chain the mount frees is recorded in it first, entry for
// entry in the FAT's own packing, as quenz records a chain; every cluster
// the mount allocates has its entry cleared first, so that the table never
// leads into another file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vornfs/mount_state.h"

namespace vornfs {

// How the table check at a read-write mount ended.
enum class TableCheck { ready, missing, wrongSize, failed };

// Finds the table in the root directory and reads it; with
// options.createTable builds an empty one where there is none. `message`
// says what went wrong. A table found is made true at once: the entry of
// every cluster the FAT shows in use is cleared.
TableCheck prepareTable(MountState& state, std::string& message);

// The table's size: one FAT copy.
std::uint32_t tableBytes(const MountState& state);

// True for the place of the table's own entry.
bool isTablePlace(const MountState& state, const EntryPlace& place);

// Records the FAT's link of every cluster of `clusters` in the table and
// has it on the medium (a barrier after it). True without a table.
bool recordClusters(MountState& state, const std::vector<std::uint32_t>& clusters);
// Writes the table's sectors changed in memory, then a barrier. While
// removals are held, recordClusters leaves its changes to this.
bool writeTableChanges(MountState& state);

// Clears the entries of `clusters` and has that on the medium, before
// anything is written into them. True without a table.
bool clearClusters(MountState& state, const std::vector<std::uint32_t>& clusters);

}  // namespace vornfs
