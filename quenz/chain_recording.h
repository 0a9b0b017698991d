// SPDX-License-Identifier: MIT
// Copying a file's cluster chain from the FAT into the recovery table, entry
// for entry, in the FAT's own packing.
#pragma once

#include <cstdint>

namespace quenz {

struct RunState;

// Walks the chain from `first` through the FAT window and records every
// cluster's link. A first cluster that names no cluster of the drive (0 for
// an empty file) records nothing. The walk ends at a link of 0 or 1, at an
// end mark, at a link beyond the drive's last cluster (after the entry that
// holds it has been copied as the FAT holds it), and after clusterCount
// clusters, so a looping chain ends too.
void recordChain(RunState& state, std::uint32_t first);

// Copies cluster k's FAT entry (already fetched into state.fatEntryBytes)
// into the table's entry for k. For 12-bit entries the four bits of the
// byte shared with the neighbour keep the table's value.
void recordLink(RunState& state, std::uint32_t k);

}  // namespace quenz
