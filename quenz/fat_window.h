// SPDX-License-Identifier: MIT
// The FAT window: at most 5120 bytes of the first FAT copy in memory,
// the whole FAT when it fits, otherwise the window that holds the entry
// wanted, read on demand.
#pragma once

#include <cstdint>

#include "ondisk/fat_codec.h"
#include "ondisk/fat_view.h"
#include "quenz/run_state.h"

namespace quenz {

// Makes window 1 current.
void loadFirstFatWindow(RunState& state);
// Reads window n (from 1) into the window buffer and makes it current.
void loadFatWindow(RunState& state, WindowNumber n);
// Leaves the two FAT bytes of cluster k's entry in state.fatEntryBytes,
// loading other windows on the way. k must be a cluster of the drive; for
// any other value both bytes are 0FFh (an end mark), and nothing is read.
void fatEntry(RunState& state, std::uint32_t k);

// The entry's value from state.fatEntryBytes, decoded for cluster k.
std::uint32_t fatLink(const RunState& state, std::uint32_t k);

// The packing of the drive's FAT entries (and of the table's). Defined here,
// as the next one, since every cluster recorded asks for both.
inline dos::FatCodec fatCodec(const RunState& state) { return dos::FatCodec::forClusters(state.geometry.clusterCount); }

// Byte offset of cluster k's entry in the FAT (and in the table).
inline std::uint32_t entryOffset(const RunState& state, std::uint32_t k) { return fatCodec(state).linkOffset(k); }

}  // namespace quenz
