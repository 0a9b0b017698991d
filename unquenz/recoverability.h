// SPDX-License-Identifier: MIT
// How each erased entry can be brought back, judged from the volume, the
// recovery table and every other erased entry at once.
#pragma once

#include <cstdint>
#include <vector>

#include "unquenz/recovery_state.h"
#include "unquenz/verdict.h"

namespace unquenz {

// One erased entry as the judge weighs it.
struct EntryEvidence {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t stamp = 0;  // later written, greater (Candidate::stamp)
    bool isDirectory = false;
    std::vector<std::uint32_t> directoryChain;  // an erased directory's checked clusters, when found
    bool named = false;                         // named by the command line: of twins, the one restored
    bool orphan = false;                        // in a directory cluster that no directory found holds
    bool offered = false;                       // of those, one offered: judged as any other, never certain
};

// Everything the judge weighs: the volume's clusters as the FAT shows them
// now and as the table recorded them, and every erased entry of the volume,
// whatever directory the run looks at.
struct Evidence {
    std::uint32_t lastCluster = 1;  // clusters are numbered 2 .. lastCluster
    std::uint32_t bytesPerCluster = 0;
    bool fat12 = true;                 // which links are end marks
    bool fat32 = false;                // (28-bit links: fat12 does not count then)
    std::vector<std::uint32_t> fat;    // the link of every cluster number 0 .. lastCluster, 0 when free
    std::vector<std::uint32_t> table;  // the same as the table gives them; empty without a usable table
    std::vector<EntryEvidence> entries;
};

// The evidence of state.candidates, in their order, from state's FAT and
// table as read at start.
Evidence evidenceOf(const RecoveryState& state);

// The verdict on every entry of the evidence, in its order; a verdict cites
// entries by their index there. An entry's extent is what it most likely
// held: its table chain, else an erased directory's checked clusters, else
// its start cluster and the clusters after it that its size needs, up to
// the first one in use now.
// - twins, files that agree in start cluster, size, date and time, are one
//   file seen twice: the one named (else the first found) is judged, each
//   other one is its twin and claims nothing;
// - an empty file is recovered by its entry alone;
// - by the table: following the table from the start cluster gives exactly
//   the clusters the size needs, in range, none twice, the last holding an
//   end mark, all free in the FAT now - and no other erased entry written
//   later (by date and time) begins inside that chain or has an extent
//   that crosses it; a later extent that crosses it leaves the chain a
//   guess that names the later entry (Reason::crossedBy);
// - an erased directory by its checked clusters (gatherEvidence);
// - by a guess otherwise: the start cluster, then the next free clusters in
//   order, stepping over allocated ones and over clusters that belong to
//   other entries (the table's chains, directories, other entries' start
//   clusters, and guesses of files that begin later on the drive);
// - not recoverable where a cluster it needs is in use now, the start
//   cluster names no cluster, or another erased entry written later begins
//   in its clusters (Reason::reused), whatever that entry's own verdict;
// - of two files written at the same date and time, one whose start
//   cluster lies in the other's table chain, without a chain of its own,
//   gives way to it (Reason::tableChainOf): the table recorded the chain
//   while the cluster was the other's;
// - an entry erased in a directory cluster that no directory found holds
//   (EntryEvidence::orphan) is evidence only: its extent counts where it
//   crosses a table chain written earlier, and nothing else (it is no
//   twin, no start, no claim, and itself not recoverable) - unless it is
//   offered (EntryEvidence::offered): then it is judged as any other entry,
//   but its table chain is only a guess (Reason::folderUnknown): nothing
//   tells which folder it was in;
// - in conflict where two entries written at the same date and time claim
//   one cluster in a way that no rule decides: neither is restored without
//   the user's explicit choice.
std::vector<Verdict> judge(const Evidence& evidence);

// Judges every candidate of state.candidates into its verdict.
void judge(RecoveryState& state);

// True when /ALL restores an entry of this verdict: what is recoverable and
// not in conflict nor a twin nor a table chain that a later extent crosses, and where the table is there but cannot be used, only
// what is certain without it (empty files) unless guesses are allowed.
bool restoredByAll(const Verdict& verdict, bool tableUnusable, bool guessesAllowed);

}  // namespace unquenz
