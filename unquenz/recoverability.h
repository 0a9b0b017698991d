// SPDX-License-Identifier: MIT
// How each erased entry can be brought back, judged from the volume, the
// recovery table and every other erased entry at once.
#pragma once

#include "unquenz/recovery_state.h"

namespace unquenz {

// Judges every candidate of state.candidates:
// - an empty file is recovered by its entry alone;
// - by the table: following the table from the start cluster gives exactly
//   the clusters the size needs, in range, none twice, the last holding an
//   end mark, all free in the FAT now - and no other erased entry written
//   later (by date and time) begins inside that chain;
// - an erased directory by its checked clusters (gatherEvidence);
// - by a guess otherwise: the start cluster, then the next free clusters in
//   order, stepping over allocated ones and over clusters that belong to
//   other candidates (the table's chains, directories, other entries' start
//   clusters, and guesses of files that begin later on the drive);
// - not recoverable where a cluster it needs is in use now, the start
//   cluster names no cluster, or another erased entry written later begins
//   in its clusters ("cluster N was reused by NAME (erased later)");
// - in conflict where two entries written at the same date and time claim
//   one cluster in a way that no rule decides: neither is restored without
//   the user's explicit choice.
void judge(RecoveryState& state);

// The words for how a candidate can be recovered.
std::string describe(const Candidate& candidate);

}  // namespace unquenz
