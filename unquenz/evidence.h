// SPDX-License-Identifier: MIT
// Gathering the evidence before anything is judged: every directory of the
// volume, erased directories included, and every erased entry in them.
#pragma once

#include <cstdint>
#include <vector>

#include "unquenz/recovery_state.h"

namespace unquenz {

// Walks the volume from the root into every live subdirectory and into
// every erased directory whose clusters can be found (see erasedDirectoryChain),
// filling state.places (the root first) and state.candidates, a directory's
// entry before its own entries. Where two erased directories' chains took
// one cluster, the volume is walked again with those claims, so that no
// two share one. False when a directory cannot be read.
bool gatherEvidence(RecoveryState& state);

// Where the orphan directory clusters' files are offered
// (RecoveryState::orphansOffered) but gatherEvidence did not read them (no
// table chain that what they held could tell of), reads them.
void gatherOrphansToOffer(RecoveryState& state);

// The clusters that erased directories' chains were followed into, by the
// first cluster of the directory that took each (`shared` where two did).
// Empty on a first gathering. A search takes a cluster only where the dates
// of its files continue the chain's last cluster (none of them earlier than
// the latest there: a directory's entries are written in order, and its
// next cluster taken only once its last one was full). One whose dates do
// not is read past on a first gathering (`datesSkipped`); on a later one it
// is stepped over where another directory took it, and ends the chain
// where none did. With `byDates`, a cluster that another directory took is
// taken where its dates continue the chain (a cluster that two took ends
// both with `sharedEnds`); without, the chain ends before it.
struct DirectoryClaims {
    static constexpr std::uint32_t unowned = 0;
    static constexpr std::uint32_t shared = 1;
    std::vector<std::uint32_t> owner;
    bool byDates = false;
    bool sharedEnds = false;
};

// The clusters of an erased directory: its start cluster is free, and its
// first cluster begins with "." naming itself and ".." naming
// `parentCluster` (0 for the root). Then the chain the table gives from
// there, where the table holds one whose clusters are all free and hold
// well-formed entries; otherwise a guess that is checked: while the last
// cluster taken is full, the next free cluster (on past the drive's last
// cluster round to its first) that holds well-formed entries (within 1024
// free clusters read) whose files' dates continue the last one's (see
// DirectoryClaims), stepping over the clusters that its entries, its
// subdirectories' first entries and the directories above it (from place
// `parentPlace` up) hold - start clusters and, for files, the clusters
// after that their sizes need - and those the table records for files, and
// ending before a cluster that `claims` gives to another directory. Empty
// when the first cluster is not such a directory's. Needs state.table read.
std::vector<std::uint32_t> erasedDirectoryChain(RecoveryState& state, std::uint32_t start, std::uint32_t parentCluster,
                                                std::size_t parentPlace, const DirectoryClaims& claims,
                                                bool& datesSkipped);

}  // namespace unquenz
