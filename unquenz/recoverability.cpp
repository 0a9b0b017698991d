#include "unquenz/recoverability.h"

#include <algorithm>

#include "dos/bytes.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

enum class TableChain { fits, inUse, unusable };

// Follows the table from `start` for `needed` clusters into `clusters`.
TableChain followTable(const RecoveryState& state, std::uint32_t start, std::uint64_t needed,
                       std::vector<std::uint32_t>& clusters, std::uint32_t& busy) {
    const Layout& l = state.layout;
    if (state.table.empty()) return TableChain::unusable;
    std::vector<bool> seen(l.lastCluster() + 1, false);
    bool inUse = false;
    std::uint32_t k = start;
    for (std::uint64_t i = 0; i < needed; ++i) {
        if (!l.isCluster(k) || seen[k]) return TableChain::unusable;
        seen[k] = true;
        clusters.push_back(k);
        if (fatValue(state, k) != 0 && !inUse) {
            inUse = true;
            busy = k;
        }
        const std::uint16_t next = tableValue(state, k);
        if (i + 1 == needed) {
            if (!l.endMark(next)) return TableChain::unusable;
        } else {
            k = next;
        }
    }
    return inUse ? TableChain::inUse : TableChain::fits;
}

}  // namespace

Candidate assess(const RecoveryState& state, std::size_t index) {
    const Layout& l = state.layout;
    const std::uint8_t* e = state.directory.bytes.data() + 32 * index;
    Candidate c;
    c.index = index;
    const std::uint32_t size = dos::load32(e + 28);
    const std::uint32_t start = dos::load16(e + 26);
    if (size == 0) {
        c.how = Recovery::byEntry;
        return c;
    }
    if (!l.isCluster(start)) {
        c.reason = "its start cluster names no cluster of the drive";
        return c;
    }
    // In 64 bits: a size near 4 GiB rounded up in 32 would wrap to a file
    // of no clusters at all.
    const std::uint64_t needed = (std::uint64_t{size} + l.bytesPerCluster() - 1) / l.bytesPerCluster();
    std::uint32_t busy = 0;
    switch (followTable(state, start, needed, c.clusters, busy)) {
        case TableChain::fits:
            c.how = Recovery::byTable;
            return c;
        case TableChain::inUse:
            c.clusters.clear();
            c.reason = "cluster " + std::to_string(busy) + " is in use by a file now";
            return c;
        case TableChain::unusable:
            c.clusters.clear();
            break;
    }
    for (std::uint64_t i = 0; i < needed; ++i) {
        const std::uint64_t k = start + i;
        if (!l.isCluster(k)) {
            c.clusters.clear();
            c.reason = "the file would run past the drive's last cluster";
            return c;
        }
        if (fatValue(state, static_cast<std::uint32_t>(k)) != 0) {
            c.clusters.clear();
            c.reason = "cluster " + std::to_string(k) + " is in use by a file now";
            return c;
        }
        c.clusters.push_back(static_cast<std::uint32_t>(k));
    }
    c.how = Recovery::byGuess;
    return c;
}

std::string describe(const Candidate& candidate) {
    switch (candidate.how) {
        case Recovery::byEntry: return "recoverable: an empty file";
        case Recovery::byTable: return "recoverable by the Vorn File Table";
        case Recovery::byGuess: return "recoverable only by a guess: its clusters may hold another file's data";
        case Recovery::impossible: break;
    }
    return "not recoverable: " + candidate.reason;
}

}  // namespace unquenz
