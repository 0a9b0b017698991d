// How a deleted entry can be brought back, decided from the volume and the
// recovery table alone.
#pragma once

#include "unquenz/recovery_state.h"

namespace unquenz {

// by the table: following the table from the start cluster gives exactly
//   the clusters the size needs, all in range, none twice, the last holding
//   an end mark, and every one free in the FAT now;
// by a guess: the table gives no such chain, but the clusters from the
//   start cluster on, as many as the size needs, are free;
// not recoverable otherwise (a cluster it needs is in use now, or the start
//   cluster names no cluster of the drive), with the reason.
// An empty file is recovered by its entry alone.
Candidate assess(const RecoveryState& state, std::size_t index);

// The words for how a candidate can be recovered.
std::string describe(const Candidate& candidate);

}  // namespace unquenz
