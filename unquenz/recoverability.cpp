// SPDX-License-Identifier: MIT
#include "unquenz/recoverability.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "ondisk/fat_codec.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

constexpr std::size_t unowned = none;

// The entries by their start cluster.
using Starts = std::multimap<std::uint32_t, std::size_t>;

// The judging of all entries at once: the evidence, each entry's verdict as
// it stands so far, what the table gives each entry, and by cluster the
// latest written entry whose extent holds it.
struct Judging {
    const Evidence& evidence;
    std::vector<Verdict> verdicts;
    std::vector<std::vector<std::uint32_t>> tableChains;  // from the start cluster, when it fits the size
    std::vector<std::size_t> latestExtent;

    const EntryEvidence& entry(std::size_t i) const { return evidence.entries[i]; }
    std::uint32_t stamp(std::size_t i) const { return evidence.entries[i].stamp; }
    Recovery kind(std::size_t i) const { return verdicts[i].kind; }
};

bool isCluster(const Evidence& e, std::uint32_t k) { return k >= 2 && k <= e.lastCluster; }

bool isFree(const Evidence& e, std::uint32_t k) { return e.fat[k] == 0; }

Verdict recoverable(Recovery kind, std::vector<std::uint32_t> clusters = {}) {
    return Verdict{kind, std::move(clusters), Reason::recoverable, 0, none};
}

Verdict lost(Reason reason, std::uint32_t cluster = 0, std::size_t cited = none) {
    return Verdict{Recovery::impossible, {}, reason, cluster, cited};
}

std::uint64_t clustersNeeded(const Evidence& e, const EntryEvidence& c) {
    // In 64 bits: a size near 4 GiB rounded up in 32 would wrap to a file
    // of no clusters at all.
    return (std::uint64_t{c.size} + e.bytesPerCluster - 1) / e.bytesPerCluster;
}

// The chain the table gives from the start cluster, when it fits the size:
// exactly the clusters needed, all of the drive, none twice, an end mark
// after the last.
std::vector<std::uint32_t> followTable(const Evidence& e, const EntryEvidence& c) {
    if (e.table.empty()) return {};
    const dos::FatCodec codec = e.fat32 ? dos::FatCodec::thirtyTwoBit() : dos::FatCodec(e.fat12);
    dos::ChainScratch walked;
    std::vector<std::uint32_t> chain = dos::walkChain(
        c.start, e.lastCluster - 1, [&](std::uint32_t k) { return e.table[k]; }, walked);
    if (chain.empty() || chain.size() != clustersNeeded(e, c) || !codec.isEnd(e.table[chain.back()])) return {};
    return chain;
}

// The start cluster, then as many of the next free clusters as the size
// needs; empty when the drive ends first. `taken` marks clusters to step
// over besides the allocated ones.
std::vector<std::uint32_t> nextFree(const Evidence& e, const EntryEvidence& c, const std::vector<std::size_t>* taken,
                                    std::size_t self) {
    const std::uint64_t needed = clustersNeeded(e, c);
    std::vector<std::uint32_t> run{c.start};
    for (std::uint32_t k = c.start + 1; run.size() < needed; ++k) {
        if (!isCluster(e, k)) return {};
        if (!isFree(e, k)) continue;
        if (taken != nullptr && (*taken)[k] != unowned && (*taken)[k] != self) continue;
        run.push_back(k);
    }
    return run;
}

// What an entry in conflict would take, were it chosen: its fixed claim,
// or else the start cluster and the next free ones.
std::vector<std::uint32_t> claimed(const Judging& j, std::size_t i) {
    if (!j.tableChains[i].empty()) return j.tableChains[i];
    if (j.entry(i).isDirectory) return j.entry(i).directoryChain;
    return nextFree(j.evidence, j.entry(i), nullptr, i);
}

bool inChain(const std::vector<std::uint32_t>& chain, std::uint32_t k) {
    return std::find(chain.begin(), chain.end(), k) != chain.end();
}

// Of two files written at the same date and time, the one the table
// decides for: its chain holds the other's start cluster, and the other has
// no chain of its own (one start cluster and a chain that fits only one of
// the sizes, too). The table recorded that chain while the cluster was that
// file's. None when nothing decides.
std::optional<std::size_t> decidedByTable(const Judging& j, std::size_t a, std::size_t b) {
    if (j.entry(a).isDirectory || j.entry(b).isDirectory) return std::nullopt;
    for (auto [mine, other] : {std::pair{a, b}, std::pair{b, a}})
        if (!j.tableChains[mine].empty() && j.tableChains[other].empty() &&
            inChain(j.tableChains[mine], j.entry(other).start))
            return mine;
    return std::nullopt;
}

// Two entries of one date and time that claim cluster k: the one the table
// decides against is lost, or else both are in conflict.
void conflict(Judging& j, std::size_t a, std::size_t b, std::uint32_t k) {
    // An entry already known lost claims nothing.
    if (j.kind(a) == Recovery::impossible || j.kind(b) == Recovery::impossible) return;
    if (const std::optional<std::size_t> kept = decidedByTable(j, a, b)) {
        const std::size_t other = *kept == a ? b : a;
        if (j.kind(other) != Recovery::conflict) {
            j.verdicts[other] = lost(Reason::tableChainOf, j.entry(other).start, *kept);
            return;
        }
    }
    for (auto [mine, other] : {std::pair{a, b}, std::pair{b, a}}) {
        if (j.kind(mine) == Recovery::conflict) continue;
        j.verdicts[mine] = Verdict{Recovery::conflict, claimed(j, mine), Reason::sameStamp, k, other};
    }
}

// An entry that claims clusters: a file with some bytes, or a directory.
bool claims(const EntryEvidence& c) { return c.isDirectory || c.size > 0; }

// The start clusters of the entries that claim clusters; a twin's start is
// its file's.
Starts startsOf(const Judging& j) {
    Starts starts;
    for (std::size_t i = 0; i < j.verdicts.size(); ++i) {
        const EntryEvidence& c = j.entry(i);
        if (claims(c) && isCluster(j.evidence, c.start) && j.kind(i) != Recovery::twin && !c.orphan)
            starts.emplace(c.start, i);
    }
    return starts;
}

// Files that agree in start cluster, size, date and time are one file seen
// twice: a move, a rename, a copy of the entry. Of each such group the
// first named entry, else the first found, is judged; the others are its
// twins.
void judgeTwins(Judging& j) {
    const Evidence& e = j.evidence;
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    std::map<Key, std::size_t> kept;
    auto keyOf = [&](std::size_t i) { return Key{j.entry(i).start, j.entry(i).size, j.stamp(i)}; };
    auto isFile = [&](std::size_t i) { return !j.entry(i).isDirectory && j.entry(i).size > 0 && !j.entry(i).orphan; };
    for (std::size_t i = 0; i < e.entries.size(); ++i) {
        if (!isFile(i)) continue;
        const auto [it, first] = kept.try_emplace(keyOf(i), i);
        if (!first && !j.entry(it->second).named && j.entry(i).named) it->second = i;
    }
    for (std::size_t i = 0; i < e.entries.size(); ++i) {
        if (!isFile(i)) continue;
        const std::size_t one = kept.at(keyOf(i));
        if (one != i) j.verdicts[i] = Verdict{Recovery::twin, {}, Reason::recoverable, 0, one};
    }
}

// What an entry most likely held: its table chain, an erased directory's
// checked clusters, or else its start cluster and the clusters after it
// that its size needs, up to the first one in use now (a file written
// around a live one tells nothing beyond it).
std::vector<std::uint32_t> extentOf(const Judging& j, std::size_t i) {
    const Evidence& e = j.evidence;
    const EntryEvidence& c = j.entry(i);
    if (!j.tableChains[i].empty()) return j.tableChains[i];
    if (c.isDirectory) return c.directoryChain;
    std::vector<std::uint32_t> run;
    const std::uint64_t needed = clustersNeeded(e, c);
    for (std::uint32_t k = c.start; run.size() < needed && isCluster(e, k) && isFree(e, k); ++k) run.push_back(k);
    return run;
}

// By cluster, the latest written entry whose extent holds it (of one date
// and time, the first found).
std::vector<std::size_t> latestExtents(const Judging& j) {
    std::vector<std::size_t> latest(j.evidence.lastCluster + 1, unowned);
    for (std::size_t i = 0; i < j.verdicts.size(); ++i) {
        if (!claims(j.entry(i)) || !isCluster(j.evidence, j.entry(i).start) || j.kind(i) == Recovery::twin) continue;
        for (std::uint32_t k : extentOf(j, i))
            if (latest[k] == unowned || j.stamp(latest[k]) < j.stamp(i)) latest[k] = i;
    }
    return latest;
}

// First decisions, each entry on its own: empty files, start clusters that
// are no cluster or in use, erased directories whose clusters were not
// found. Every other entry is a guess until decided otherwise.
Verdict judgeAlone(const Evidence& e, const EntryEvidence& c) {
    if (c.orphan) return lost(Reason::noDirectory);
    if (!c.isDirectory && c.size == 0) return recoverable(Recovery::byEntry);
    if (!isCluster(e, c.start)) return lost(Reason::noStartCluster);
    if (!isFree(e, c.start)) return lost(Reason::inUse, c.start);
    if (c.isDirectory && c.directoryChain.empty()) return lost(Reason::noDirectory);
    return recoverable(Recovery::byGuess);
}

// A fixed claim (a table chain, a directory's clusters) stands when no other
// entry written later begins inside it; when one does, the verdict that its
// cluster was reused. One written at the same date and time that begins
// inside it gives way to the table's chain, or else puts both in conflict
// and ends the look.
std::optional<Verdict> reusedClaim(Judging& j, std::size_t i, const std::vector<std::uint32_t>& chain,
                                   const Starts& starts) {
    for (std::uint32_t k : chain) {
        const auto [from, to] = starts.equal_range(k);
        for (auto it = from; it != to; ++it) {
            if (it->second == i) continue;
            if (j.stamp(it->second) > j.stamp(i)) return lost(Reason::reused, k, it->second);
            if (j.stamp(it->second) == j.stamp(i)) {
                conflict(j, i, it->second, k);
                if (j.kind(i) != Recovery::byGuess) return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// The first cluster of a table chain that the extent of an entry written
// later holds, and that entry.
std::optional<std::pair<std::uint32_t, std::size_t>> crossing(const Judging& j, std::size_t i,
                                                              const std::vector<std::uint32_t>& chain) {
    for (std::uint32_t k : chain) {
        const std::size_t later = j.latestExtent[k];
        if (later != unowned && later != i && j.stamp(later) > j.stamp(i)) return std::pair{k, later};
    }
    return std::nullopt;
}

void judgeFixedClaims(Judging& j, const Starts& starts) {
    const Evidence& e = j.evidence;
    for (std::size_t i = 0; i < e.entries.size(); ++i) {
        if (j.kind(i) != Recovery::byGuess) continue;
        const bool isDirectory = j.entry(i).isDirectory;
        const std::vector<std::uint32_t>& chain = isDirectory ? j.entry(i).directoryChain : j.tableChains[i];
        if (chain.empty()) continue;
        if (std::optional<Verdict> reused = reusedClaim(j, i, chain, starts)) {
            // A directory has no other way back; a file may still be guessed.
            if (isDirectory) j.verdicts[i] = std::move(*reused);
            continue;
        }
        if (j.kind(i) != Recovery::byGuess) continue;
        const auto busy = std::find_if(chain.begin(), chain.end(), [&](std::uint32_t k) { return !isFree(e, k); });
        if (busy != chain.end()) {
            j.verdicts[i] = lost(Reason::inUse, *busy);
            continue;
        }
        // A later file may have taken the chain's clusters and been deleted
        // without a record: the chain is only a guess then.
        if (!isDirectory)
            if (const auto crossed = crossing(j, i, chain)) {
                j.verdicts[i] = Verdict{Recovery::byGuess, chain, Reason::crossedBy, crossed->first, crossed->second};
                continue;
            }
        j.verdicts[i] = recoverable(isDirectory ? Recovery::directory : Recovery::byTable, chain);
    }
    // Two fixed claims on one cluster: the later written keeps it.
    std::vector<std::size_t> owner(e.lastCluster + 1, unowned);
    for (std::size_t i = 0; i < e.entries.size(); ++i) {
        if (j.kind(i) != Recovery::byTable && j.kind(i) != Recovery::directory) continue;
        // A conflict on the way leaves the chain as it is.
        const std::vector<std::uint32_t> chain = j.verdicts[i].clusters;
        for (std::uint32_t k : chain) {
            if (owner[k] == unowned || owner[k] == i) {
                owner[k] = i;
                continue;
            }
            const std::size_t other = owner[k];
            if (j.kind(other) == Recovery::impossible) {
                owner[k] = i;
            } else if (j.stamp(other) == j.stamp(i)) {
                conflict(j, i, other, k);
            } else if (j.stamp(other) < j.stamp(i)) {
                j.verdicts[other] = lost(Reason::reused, k, i);
                owner[k] = i;
            } else {
                j.verdicts[i] = lost(Reason::reused, k, other);
                break;
            }
        }
    }
}

// Clusters of standing fixed claims (and of conflicts), by the entry they
// belong to.
std::vector<std::size_t> fixedClusters(const Judging& j) {
    std::vector<std::size_t> taken(j.evidence.lastCluster + 1, unowned);
    for (std::size_t i = 0; i < j.verdicts.size(); ++i) {
        const Recovery kind = j.kind(i);
        if (kind == Recovery::byTable || kind == Recovery::directory || kind == Recovery::conflict)
            for (std::uint32_t k : j.verdicts[i].clusters) taken[k] = i;
    }
    return taken;
}

// The first cluster of the run where an entry written later than entry i
// begins, whatever that entry's own verdict, and the latest written of
// those that begin there: the later entries' data went there.
std::optional<Verdict> laterStartIn(const Judging& j, std::size_t i, const std::vector<std::uint32_t>& run,
                                    const Starts& starts) {
    for (std::uint32_t k : run) {
        std::size_t latest = unowned;
        const auto [from, to] = starts.equal_range(k);
        for (auto it = from; it != to; ++it)
            if (it->second != i && j.stamp(it->second) > j.stamp(latest == unowned ? i : latest)) latest = it->second;
        if (latest != unowned) return lost(Reason::reused, k, latest);
    }
    return std::nullopt;
}

// A table chain that a later extent crosses is guessed as it is: a cluster
// of a fixed claim in it, or where a later entry begins, was reused.
Verdict crossedRun(const Judging& j, std::size_t i, const std::vector<std::size_t>& fixed, const Starts& starts) {
    for (std::uint32_t k : j.verdicts[i].clusters)
        if (fixed[k] != unowned)
            return lost(j.stamp(fixed[k]) >= j.stamp(i) ? Reason::reused : Reason::belongsTo, k, fixed[k]);
    if (std::optional<Verdict> reused = laterStartIn(j, i, j.verdicts[i].clusters, starts)) return *reused;
    return j.verdicts[i];
}

// A guess: the start cluster and the next free ones. A cluster of a fixed
// claim in the way is that claim's when the claim was written later (this
// file's clusters were reused), and is stepped over otherwise, as an
// allocated one is: the claim will be restored first. A cluster where any
// entry written later begins is never taken.
Verdict guessRun(const Judging& j, std::size_t i, const std::vector<std::size_t>& fixed, const Starts& starts) {
    const EntryEvidence& c = j.entry(i);
    if (j.verdicts[i].reason == Reason::crossedBy) return crossedRun(j, i, fixed, starts);
    if (fixed[c.start] != unowned) {
        const std::size_t owner = fixed[c.start];
        return lost(j.stamp(owner) >= c.stamp ? Reason::reused : Reason::belongsTo, c.start, owner);
    }
    const std::vector<std::uint32_t> naive = nextFree(j.evidence, c, nullptr, i);
    if (naive.empty()) return lost(Reason::pastLastCluster);
    for (std::uint32_t k : naive)
        if (fixed[k] != unowned && j.stamp(fixed[k]) > c.stamp) return lost(Reason::reused, k, fixed[k]);
    std::vector<std::uint32_t> run = nextFree(j.evidence, c, &fixed, i);
    if (run.empty()) return lost(Reason::pastLastCluster);
    if (std::optional<Verdict> reused = laterStartIn(j, i, run, starts)) return *reused;
    return recoverable(Recovery::byGuess, std::move(run));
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
// where the entries deleted to make room for it began - or unless that
// entry's table chain is crossed by a later extent, and so no firmer than
// the guess. Two guesses of one date and time on one start cluster, or on
// one continuation, are in conflict; on one's start and the other's
// continuation, the start wins. A table chain guessed as it is keeps its
// clusters: the table recorded them.
void judgeGuesses(Judging& j, const Starts& starts) {
    const std::vector<std::size_t> fixed = fixedClusters(j);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < j.verdicts.size(); ++i) {
        if (j.kind(i) != Recovery::byGuess) continue;
        j.verdicts[i] = guessRun(j, i, fixed, starts);
        if (j.kind(i) == Recovery::byGuess) pending.push_back(i);
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [&](std::size_t a, std::size_t b) { return j.stamp(a) > j.stamp(b); });
    Starts guessStarts;
    for (std::size_t i : pending) guessStarts.emplace(j.entry(i).start, i);
    std::vector<std::size_t> owner(j.evidence.lastCluster + 1, unowned);
    for (std::size_t i : pending) {
        if (j.kind(i) != Recovery::byGuess) continue;  // drawn into a conflict
        const std::vector<std::uint32_t>& run = j.verdicts[i].clusters;
        const auto reused = std::find_if(run.begin(), run.end(), [&](std::uint32_t k) {
            // One that the table decided against since owns nothing.
            return owner[k] != unowned && j.stamp(owner[k]) != j.stamp(i) && j.kind(owner[k]) != Recovery::impossible;
        });
        if (reused != run.end()) j.verdicts[i] = lost(Reason::reused, *reused, owner[*reused]);
        const bool fromTable = j.verdicts[i].reason == Reason::crossedBy;
        for (std::size_t n = 0; j.kind(i) == Recovery::byGuess && n < j.verdicts[i].clusters.size(); ++n) {
            const std::uint32_t k = j.verdicts[i].clusters[n];
            const auto [lo, hi] = guessStarts.equal_range(k);
            for (auto it = lo; it != hi && j.kind(i) == Recovery::byGuess; ++it) {
                const std::size_t other = it->second;
                if (other == i || j.kind(other) != Recovery::byGuess || j.stamp(other) > j.stamp(i)) continue;
                if (j.verdicts[other].reason == Reason::crossedBy) continue;
                const bool tie = j.stamp(other) == j.stamp(i);
                if (n == 0) {
                    if (tie) conflict(j, i, other, k);
                } else if (!fromTable && (tie || !steppedBefore(j.verdicts[i].clusters, n))) {
                    j.verdicts[i] = lost(Reason::guessMeetsStart, k, other);
                }
            }
        }
        if (j.kind(i) != Recovery::byGuess) continue;
        for (std::size_t n = 0; j.kind(i) == Recovery::byGuess && n < j.verdicts[i].clusters.size(); ++n) {
            const std::uint32_t k = j.verdicts[i].clusters[n];
            if (owner[k] != unowned && j.kind(owner[k]) == Recovery::byGuess) conflict(j, i, owner[k], k);
        }
        if (j.kind(i) != Recovery::byGuess) continue;
        for (std::uint32_t k : j.verdicts[i].clusters) owner[k] = i;
    }
}

}  // namespace

Evidence evidenceOf(const RecoveryState& state) {
    Evidence e;
    e.lastCluster = state.layout.lastCluster();
    e.bytesPerCluster = state.layout.bytesPerCluster();
    e.fat12 = state.layout.fat12();
    e.fat32 = state.layout.fat32();
    e.fat.assign(e.lastCluster + 1, 0);
    const dos::FatView fat = fatView(state);
    for (std::uint32_t k = 2; k <= e.lastCluster; ++k) e.fat[k] = fat.get(k);
    if (!state.table.empty()) {
        e.table.assign(e.lastCluster + 1, 0);
        const dos::FatView table = tableView(state);
        for (std::uint32_t k = 2; k <= e.lastCluster; ++k) e.table[k] = table.get(k);
    }
    e.entries.reserve(state.candidates.size());
    for (const Candidate& c : state.candidates)
        e.entries.push_back(EntryEvidence{c.start, c.size, c.stamp(), c.isDirectory, c.directoryChain, c.selected,
                                          state.places[c.place].orphan && !state.orphansOffered,
                                          state.places[c.place].orphan && state.orphansOffered});
    return e;
}

std::vector<Verdict> judge(const Evidence& evidence) {
    Judging j{evidence, {}, {}, {}};
    j.verdicts.reserve(evidence.entries.size());
    for (const EntryEvidence& c : evidence.entries) j.verdicts.push_back(judgeAlone(evidence, c));
    judgeTwins(j);
    // Every file's table chain, the lost ones' too: what a later file held
    // is evidence whatever became of it.
    j.tableChains.reserve(evidence.entries.size());
    for (std::size_t i = 0; i < evidence.entries.size(); ++i) {
        const EntryEvidence& c = evidence.entries[i];
        const bool mayHaveChain =
            claims(c) && !c.isDirectory && isCluster(evidence, c.start) && j.kind(i) != Recovery::twin;
        j.tableChains.push_back(mayHaveChain ? followTable(evidence, c) : std::vector<std::uint32_t>{});
    }
    j.latestExtent = latestExtents(j);
    const Starts starts = startsOf(j);
    judgeFixedClaims(j, starts);
    judgeGuesses(j, starts);
    // The table recorded the chain, but no folder is left to tell the file
    // was the one it was recorded for.
    for (std::size_t i = 0; i < evidence.entries.size(); ++i)
        if (evidence.entries[i].offered && j.kind(i) == Recovery::byTable)
            j.verdicts[i] = Verdict{Recovery::byGuess, j.verdicts[i].clusters, Reason::folderUnknown};
    return std::move(j.verdicts);
}

void judge(RecoveryState& state) {
    std::vector<Verdict> verdicts = judge(evidenceOf(state));
    for (std::size_t i = 0; i < verdicts.size(); ++i) state.candidates[i].verdict = std::move(verdicts[i]);
}

bool restoredByAll(const Verdict& verdict, bool tableUnusable, bool guessesAllowed) {
    if (verdict.kind == Recovery::impossible || verdict.kind == Recovery::conflict || verdict.kind == Recovery::twin)
        return false;
    // A table chain that a later file's extent crosses most likely holds
    // that file's data: only an explicit answer brings it back.
    if (verdict.reason == Reason::crossedBy) return false;
    return !tableUnusable || guessesAllowed || verdict.kind == Recovery::byEntry;
}

}  // namespace unquenz
