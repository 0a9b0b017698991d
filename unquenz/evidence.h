// SPDX-License-Identifier: MIT
// Gathering the evidence before anything is judged: every directory of the
// volume, erased directories included, and every erased entry in them.
#pragma once

#include "unquenz/recovery_state.h"

namespace unquenz {

// Walks the volume from the root into every live subdirectory and into
// every erased directory whose clusters can be found (see erasedDirectoryChain),
// filling state.places (the root first) and state.candidates, a directory's
// entry before its own entries. False when a directory cannot be read.
bool gatherEvidence(RecoveryState& state);

// The clusters of an erased directory, by a guess that is checked: its start
// cluster is free, and its first cluster begins with "." naming itself and
// ".." naming `parentCluster` (0 for the root); then, while the last cluster
// taken is full, the next free cluster that holds well-formed entries
// (within 1024 free clusters read), stepping over the clusters that its entries, its
// subdirectories' first entries and the directories above it (from place
// `parentPlace` up) hold - start clusters and, for files, the clusters
// after that their sizes need - and those the table records for files.
// Empty when the first cluster is not such a directory's. Needs
// state.table read.
std::vector<std::uint32_t> erasedDirectoryChain(RecoveryState& state, std::uint32_t start, std::uint32_t parentCluster,
                                                std::size_t parentPlace);

}  // namespace unquenz
