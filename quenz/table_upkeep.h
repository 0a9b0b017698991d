// SPDX-License-Identifier: MIT
// Keeping the recovery table true. A link recorded by an earlier run says
// where that file's data went on; once the FAT shows its cluster in use, a
// file written since holds the cluster, and the recorded link leads into
// that file's bytes. The recording pass therefore clears the entries of
// clusters now in use in the table windows it writes anyway, and records the
// chains of the files about to be erased over them: those clusters are in
// use too, and their fresh links are never cleared.
#pragma once

#include <cstdint>

namespace quenz {

struct RunState;

// Cluster k's link has been written into the table by this run.
void noteRecorded(RunState& state, std::uint32_t k);

// In the current table window, when the FAT window of the same bytes is
// current beside it (the whole FAT, when the table fits one window): clears
// the entry of every cluster that the FAT shows in use and whose link this
// run has not recorded. A window is cleared once per run; its cleared bytes
// reach the table when the window is written back, as every window made
// current is. An entry whose bytes lie in two windows (one 12-bit entry at
// a window's edge) is left as it stands: no window holds both its bytes.
void clearTakenClusters(RunState& state);

}  // namespace quenz
