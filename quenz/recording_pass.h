// SPDX-License-Identifier: MIT
// The recording pass: before anything is erased, the cluster chain of every
// file ERASE is about to delete is copied into the recovery table.
#pragma once

namespace quenz {

struct RunState;

// Takes the table's read-only attribute away, opens it, loads its first
// window, runs the directory search (recording each selected file's chain),
// writes the current window back, closes the table and makes it read-only
// again. Every window it writes is also kept true: the entries of clusters
// the FAT shows in use are cleared there, but for the links it records
// (table_upkeep.h). A failure with the table file prints its message and
// ends the run before the erase. A path that cannot be followed hands the
// argument to ERASE (abandonToErase), which closes the table unchanged
// first.
void recordFiles(RunState& state);

}  // namespace quenz
