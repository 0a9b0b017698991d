// SPDX-License-Identifier: MIT
#include "unquenz/recoverability.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "unquenz/entry_name.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

constexpr std::size_t unowned = none;

bool isFree(const RecoveryState& state, std::uint32_t k) { return fatView(state).get(k) == 0; }

std::uint64_t clustersNeeded(const RecoveryState& state, const Candidate& c) {
    // In 64 bits: a size near 4 GiB rounded up in 32 would wrap to a file
    // of no clusters at all.
    return (std::uint64_t{c.size} + state.layout.bytesPerCluster() - 1) / state.layout.bytesPerCluster();
}

// The chain the table gives from the start cluster, when it fits the size:
// exactly the clusters needed, all of the drive, none twice, an end mark
// after the last.
std::vector<std::uint32_t> followTable(const RecoveryState& state, const Candidate& c) {
    if (state.table.empty()) return {};
    const std::uint64_t needed = clustersNeeded(state, c);
    const dos::FatView table = tableView(state);
    dos::ChainScratch walked;
    std::vector<std::uint32_t> chain = table.chain(c.start, state.layout.clusterCount, walked);
    if (chain.empty() || chain.size() != needed || !table.codec().isEnd(table.get(chain.back()))) return {};
    return chain;
}

// The start cluster, then as many of the next free clusters as the size
// needs; empty when the drive ends first. `taken` marks clusters to step
// over besides the allocated ones.
std::vector<std::uint32_t> nextFree(const RecoveryState& state, const Candidate& c, const std::vector<std::size_t>* taken,
                                    std::size_t self) {
    const std::uint64_t needed = clustersNeeded(state, c);
    std::vector<std::uint32_t> run{c.start};
    for (std::uint32_t k = c.start + 1; run.size() < needed; ++k) {
        if (!state.layout.isCluster(k)) return {};
        if (!isFree(state, k)) continue;
        if (taken != nullptr && (*taken)[k] != unowned && (*taken)[k] != self) continue;
        run.push_back(k);
    }
    return run;
}

void notRecoverable(Candidate& c, std::string reason) {
    c.how = Recovery::impossible;
    c.clusters.clear();
    c.reason = std::move(reason);
}

std::string inUse(std::uint32_t k) { return "cluster " + std::to_string(k) + " is in use by a file now"; }

std::string reusedBy(const RecoveryState& state, std::uint32_t k, const Candidate& later) {
    return "cluster " + std::to_string(k) + " was reused by " + shownPath(state, later) + " (erased later)";
}

void conflict(RecoveryState& state, std::size_t a, std::size_t b, std::uint32_t k) {
    // An entry already known lost claims nothing.
    if (state.candidates[a].how == Recovery::impossible || state.candidates[b].how == Recovery::impossible) return;
    for (auto [mine, other] : {std::pair{a, b}, std::pair{b, a}}) {
        Candidate& c = state.candidates[mine];
        if (c.how == Recovery::conflict) continue;
        c.how = Recovery::conflict;
        c.reason = "cluster " + std::to_string(k) + " is claimed by " + shownPath(state, state.candidates[other]) +
                   " too, written at the same date and time";
        c.clusters = !c.tableChain.empty() ? c.tableChain : c.isDirectory ? c.directoryChain : nextFree(state, c, nullptr, mine);
    }
}

// A candidate that claims clusters: a file with some bytes, or a directory.
bool claims(const Candidate& c) { return c.isDirectory || c.size > 0; }

// The candidates by their start cluster.
std::multimap<std::uint32_t, std::size_t> startsOf(const RecoveryState& state) {
    std::multimap<std::uint32_t, std::size_t> starts;
    for (std::size_t i = 0; i < state.candidates.size(); ++i) {
        const Candidate& c = state.candidates[i];
        if (claims(c) && state.layout.isCluster(c.start)) starts.emplace(c.start, i);
    }
    return starts;
}

// First decisions, each entry on its own: empty files, start clusters that
// are no cluster or in use, and what the table gives.
void judgeAlone(RecoveryState& state, Candidate& c) {
    c.how = Recovery::byGuess;  // until decided otherwise
    c.clusters.clear();
    c.reason.clear();
    c.tableChain.clear();
    if (!c.isDirectory && c.size == 0) {
        c.how = Recovery::byEntry;
    } else if (!state.layout.isCluster(c.start)) {
        notRecoverable(c, "its start cluster names no cluster of the drive");
    } else if (!isFree(state, c.start)) {
        notRecoverable(c, inUse(c.start));
    } else if (c.isDirectory) {
        if (c.directoryChain.empty()) notRecoverable(c, "its first cluster holds no directory now");
    } else {
        c.tableChain = followTable(state, c);
    }
}

// A fixed claim (a table chain, a directory's clusters) stands when no other
// entry written later begins inside it. Returns false when it does not.
bool claimStands(RecoveryState& state, std::size_t i, const std::vector<std::uint32_t>& chain,
                 const std::multimap<std::uint32_t, std::size_t>& starts, std::uint32_t& reusedAt, std::size_t& reuser) {
    for (std::uint32_t k : chain) {
        const auto [from, to] = starts.equal_range(k);
        for (auto it = from; it != to; ++it) {
            if (it->second == i) continue;
            const Candidate& other = state.candidates[it->second];
            if (other.stamp() > state.candidates[i].stamp()) {
                reusedAt = k;
                reuser = it->second;
                return false;
            }
            if (other.stamp() == state.candidates[i].stamp()) {
                conflict(state, i, it->second, k);
                return true;
            }
        }
    }
    return true;
}

void judgeFixedClaims(RecoveryState& state, const std::multimap<std::uint32_t, std::size_t>& starts) {
    for (std::size_t i = 0; i < state.candidates.size(); ++i) {
        Candidate& c = state.candidates[i];
        if (c.how != Recovery::byGuess) continue;
        const std::vector<std::uint32_t>& chain = c.isDirectory ? c.directoryChain : c.tableChain;
        if (chain.empty()) continue;
        std::uint32_t at = 0;
        std::size_t reuser = none;
        if (!claimStands(state, i, chain, starts, at, reuser)) {
            // A directory has no other way back; a file may still be guessed.
            if (c.isDirectory) notRecoverable(c, reusedBy(state, at, state.candidates[reuser]));
            continue;
        }
        if (c.how == Recovery::conflict) continue;
        const auto busy = std::find_if(chain.begin(), chain.end(), [&](std::uint32_t k) { return !isFree(state, k); });
        if (busy != chain.end()) {
            notRecoverable(c, inUse(*busy));
            continue;
        }
        c.how = c.isDirectory ? Recovery::directory : Recovery::byTable;
        c.clusters = chain;
    }
    // Two fixed claims on one cluster: the later written keeps it.
    std::vector<std::size_t> owner(state.layout.lastCluster() + 1, unowned);
    for (std::size_t i = 0; i < state.candidates.size(); ++i) {
        Candidate& c = state.candidates[i];
        if (c.how != Recovery::byTable && c.how != Recovery::directory) continue;
        for (std::uint32_t k : c.clusters) {
            if (owner[k] == unowned || owner[k] == i) {
                owner[k] = i;
                continue;
            }
            Candidate& other = state.candidates[owner[k]];
            if (other.how == Recovery::impossible) {
                owner[k] = i;
            } else if (other.stamp() == c.stamp()) {
                conflict(state, i, owner[k], k);
            } else if (other.stamp() < c.stamp()) {
                notRecoverable(other, reusedBy(state, k, c));
                owner[k] = i;
            } else {
                notRecoverable(c, reusedBy(state, k, other));
                break;
            }
        }
    }
}

// Clusters of standing fixed claims (and of conflicts), by the candidate
// they belong to.
std::vector<std::size_t> fixedClusters(const RecoveryState& state) {
    std::vector<std::size_t> taken(state.layout.lastCluster() + 1, unowned);
    for (std::size_t i = 0; i < state.candidates.size(); ++i) {
        const Candidate& c = state.candidates[i];
        if (c.how == Recovery::byTable || c.how == Recovery::directory || c.how == Recovery::conflict)
            for (std::uint32_t k : c.clusters) taken[k] = i;
    }
    return taken;
}

// A guess: the start cluster and the next free ones. A cluster of a fixed
// claim in the way is that claim's when the claim was written later (this
// file's clusters were reused), and is stepped over otherwise, as an
// allocated one is: the claim will be restored first.
void guessRun(RecoveryState& state, std::size_t i, const std::vector<std::size_t>& fixed) {
    Candidate& c = state.candidates[i];
    if (fixed[c.start] != unowned) {
        const Candidate& owner = state.candidates[fixed[c.start]];
        notRecoverable(c, owner.stamp() >= c.stamp() ? reusedBy(state, c.start, owner)
                                                     : "cluster " + std::to_string(c.start) + " belongs to " + shownPath(state, owner));
        return;
    }
    const std::vector<std::uint32_t> naive = nextFree(state, c, nullptr, i);
    if (naive.empty()) {
        notRecoverable(c, "the file would run past the drive's last cluster");
        return;
    }
    for (std::uint32_t k : naive) {
        if (fixed[k] == unowned || state.candidates[fixed[k]].stamp() <= c.stamp()) continue;
        notRecoverable(c, reusedBy(state, k, state.candidates[fixed[k]]));
        return;
    }
    c.clusters = nextFree(state, c, &fixed, i);
    if (c.clusters.empty()) notRecoverable(c, "the file would run past the drive's last cluster");
}

// True when the run steps over a cluster (in use, or another's) before
// position n.
bool steppedBefore(const std::vector<std::uint32_t>& run, std::size_t n) {
    for (std::size_t m = 1; m <= n && m < run.size(); ++m)
        if (run[m] != run[m - 1] + 1) return true;
    return false;
}

// The guesses against each other, the later written first: a cluster two
// guesses would take is the later one's. Where a guess runs on, cluster by
// cluster, into the start cluster of an entry written earlier, that entry's
// own start is the firmer evidence and the guess is skipped - unless the
// guess had stepped over clusters in use on its way there: a file written
// around live files continues in the free clusters between them, which is
// where the entries deleted to make room for it began. Two guesses of one
// date and time on one start cluster, or on one continuation, are in
// conflict; on one's start and the other's continuation, the start wins.
void judgeGuesses(RecoveryState& state) {
    const std::vector<std::size_t> fixed = fixedClusters(state);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < state.candidates.size(); ++i) {
        if (state.candidates[i].how != Recovery::byGuess) continue;
        guessRun(state, i, fixed);
        if (state.candidates[i].how == Recovery::byGuess) pending.push_back(i);
    }
    std::stable_sort(pending.begin(), pending.end(), [&](std::size_t a, std::size_t b) {
        return state.candidates[a].stamp() > state.candidates[b].stamp();
    });
    std::multimap<std::uint32_t, std::size_t> guessStarts;
    for (std::size_t i : pending) guessStarts.emplace(state.candidates[i].start, i);
    std::vector<std::size_t> owner(state.layout.lastCluster() + 1, unowned);
    for (std::size_t i : pending) {
        Candidate& c = state.candidates[i];
        if (c.how != Recovery::byGuess) continue;  // drawn into a conflict
        for (std::uint32_t k : c.clusters) {
            if (owner[k] == unowned || state.candidates[owner[k]].stamp() == c.stamp()) continue;
            notRecoverable(c, reusedBy(state, k, state.candidates[owner[k]]));
            break;
        }
        for (std::size_t n = 0; n < c.clusters.size() && c.how == Recovery::byGuess; ++n) {
            const auto [lo, hi] = guessStarts.equal_range(c.clusters[n]);
            for (auto it = lo; it != hi && c.how == Recovery::byGuess; ++it) {
                const Candidate& other = state.candidates[it->second];
                if (it->second == i || other.how != Recovery::byGuess || other.stamp() > c.stamp()) continue;
                const bool tie = other.stamp() == c.stamp();
                if (n == 0) {
                    if (tie) conflict(state, i, it->second, c.clusters[n]);
                } else if (tie || !steppedBefore(c.clusters, n)) {
                    notRecoverable(c, "a guess would take cluster " + std::to_string(c.clusters[n]) + ", where " +
                                          shownPath(state, other) + " begins");
                }
            }
        }
        if (c.how != Recovery::byGuess) continue;
        for (std::uint32_t k : c.clusters)
            if (owner[k] != unowned && state.candidates[owner[k]].how == Recovery::byGuess) {
                conflict(state, i, owner[k], k);
                break;
            }
        if (c.how != Recovery::byGuess) continue;
        for (std::uint32_t k : c.clusters) owner[k] = i;
    }
}

}  // namespace

void judge(RecoveryState& state) {
    for (Candidate& c : state.candidates) judgeAlone(state, c);
    const std::multimap<std::uint32_t, std::size_t> starts = startsOf(state);
    judgeFixedClaims(state, starts);
    judgeGuesses(state);
}

std::string describe(const Candidate& candidate) {
    switch (candidate.how) {
        case Recovery::byEntry: return "recoverable: an empty file";
        case Recovery::byTable: return "recoverable by the Vorn File Table";
        case Recovery::byGuess: return "recoverable only by a guess: its clusters may hold another file's data";
        case Recovery::directory: return "recoverable: a directory, its clusters checked by their entries";
        case Recovery::conflict: return "in conflict: " + candidate.reason;
        case Recovery::impossible: break;
    }
    return "not recoverable: " + candidate.reason;
}

}  // namespace unquenz
