// SPDX-License-Identifier: MIT
// What unquenz decides about one erased entry: how it can be brought back,
// the clusters that make it up, and, where it cannot be or is in doubt,
// why - as facts (a cluster, the entry it cites), never as words. The
// words are made from it in one place (unquenz/verdict_words.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace unquenz {

inline constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// `twin`: the same file as the entry it cites, seen twice (a move, a
// rename, a copy of the entry); that one stands for both.
enum class Recovery { byEntry, byTable, byGuess, directory, conflict, impossible, twin };

// Why an entry cannot be recovered, or what it is in conflict over.
enum class Reason {
    recoverable,      // no reason: its kind says how it is recovered
    noStartCluster,   // its start cluster names no cluster of the drive
    inUse,            // `cluster` is in use by a file now
    noDirectory,      // an erased directory's first cluster holds no directory now
    reused,           // `cluster` was reused by `cited`, erased later
    belongsTo,        // `cluster` belongs to `cited` (a fixed claim written earlier)
    tableChainOf,     // `cluster` lies in the table's chain of `cited`, written at the same date and time
    crossedBy,        // a guess on the table's chain: `cluster` may hold the data of `cited`, erased later
    folderUnknown,    // a guess on the table's chain of a file whose directory is gone
    pastLastCluster,  // the guess would run past the drive's last cluster
    guessMeetsStart,  // the guess would take `cluster`, where `cited` begins
    sameStamp,        // `cluster` is claimed by `cited` too, written at the same date and time
    // Found when restoring, not when judging.
    directoryUnreadable,  // its directory cannot be read again
    entryChanged,         // its directory entry is no longer the one seen
};

struct Verdict {
    Recovery kind = Recovery::impossible;
    std::vector<std::uint32_t> clusters;  // the chain to restore
    Reason reason = Reason::recoverable;
    std::uint32_t cluster = 0;  // the cluster the reason is about
    std::size_t cited = none;   // the entry the reason names (index into the judged entries)
};

}  // namespace unquenz
