// SPDX-License-Identifier: MIT
#include "unquenz/evidence.h"

#include <algorithm>

#include "unquenz/entry_name.h"
#include "unquenz/long_names.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

// Deeper than any tree DOS can make with 64-character paths.
constexpr int maxDepth = 32;
// How far past a full directory cluster its next one is looked for.
constexpr std::uint32_t maxLook = 1024;

bool readCluster(RecoveryState& state, std::uint32_t k, Directory& out) {
    return loadDirectory(state, false, {k}, out);
}

bool isDot(dos::DirectoryEntry e, bool twoDots, std::uint32_t cluster) {
    static const char* const dot = ".          ";
    static const char* const dotDot = "..         ";
    const char* want = twoDots ? dotDot : dot;
    return std::equal(e.name(), e.name() + 11, want) && e.isDirectory() && e.startCluster() == cluster;
}

// Entries as a directory holds them: names of printable bytes, no reserved
// attribute bits, start clusters of the drive. Long-name entries hold
// UTF-16 in their name bytes and are taken as they are. A cluster that
// begins with a "." entry is another directory's first.
bool wellFormed(const RecoveryState& state, Directory& cluster, bool& endsDirectory) {
    endsDirectory = false;
    if (cluster.entryCount() == 0 || cluster.entry(0).neverUsed() || cluster.entry(0).isDotEntry()) return false;
    for (std::size_t i = 0; i < cluster.entryCount(); ++i) {
        const dos::DirectoryEntry e = cluster.entry(i);
        if (e.neverUsed()) {
            endsDirectory = true;
            return true;
        }
        if (e.longName()) continue;
        if ((e.attributes() & dos::reservedAttributes) != 0) return false;
        if (e.startCluster() != 0 && !state.layout.isCluster(e.startCluster())) return false;
        for (std::size_t b = e.deleted() ? 1 : 0; b < 11; ++b)
            if (e.name()[b] < 0x20) return false;
    }
    return true;
}

bool hasEnd(Directory& d) {
    for (std::size_t i = 0; i < d.entryCount(); ++i)
        if (d.entry(i).neverUsed()) return true;
    return false;
}

bool walk(RecoveryState& state, std::size_t placeIndex, int depth, std::vector<bool>& visited);

// An erased directory's entry: its candidate, and its place when its
// clusters can be found.
bool enterErasedDirectory(RecoveryState& state, std::size_t candidate, int depth, std::vector<bool>& visited) {
    Candidate& c = state.candidates[candidate];
    const Place& parent = state.places[c.place];
    if (!state.layout.isCluster(c.start) || visited[c.start] || depth >= maxDepth) return true;
    std::vector<std::uint32_t> chain = erasedDirectoryChain(state, c.start, parent.cluster, c.place);
    if (chain.empty()) return true;
    Place place;
    place.cluster = c.start;
    place.parent = state.candidates[candidate].place;
    place.erased = candidate;
    place.shownPath = parent.shownPath + shownName(c, c.decidedFirst.value_or('?')) + "\\";
    if (!loadDirectory(state, false, chain, place.directory)) return false;
    state.candidates[candidate].directoryChain = std::move(chain);
    state.places.push_back(std::move(place));
    return walk(state, state.places.size() - 1, depth + 1, visited);
}

bool walk(RecoveryState& state, std::size_t placeIndex, int depth, std::vector<bool>& visited) {
    if (state.places[placeIndex].cluster != 0) visited[state.places[placeIndex].cluster] = true;
    // A never-used entry ends the directory: what lies beyond it is no entry
    // that DOS would see, erased or not.
    for (std::size_t i = 0; i < state.places[placeIndex].directory.entryCount(); ++i) {
        const dos::DirectoryEntry e = state.places[placeIndex].directory.entry(i);
        if (e.neverUsed()) break;
        if (e.longName() || e.isVolumeLabel() || e.isDotEntry()) continue;
        if (!e.deleted()) {
            if (!e.isDirectory() || !state.layout.isCluster(e.startCluster()) || visited[e.startCluster()] ||
                depth >= maxDepth)
                continue;
            Place place;
            place.cluster = e.startCluster();
            place.parent = placeIndex;
            place.shownPath = state.places[placeIndex].shownPath + dos::shortNameText(e.name()) + "\\";
            dos::ChainScratch walked;
            const std::vector<std::uint32_t> chain =
                fatView(state).chain(place.cluster, state.layout.clusterCount, walked);
            if (!loadDirectory(state, false, chain, place.directory)) return false;
            state.places.push_back(std::move(place));
            if (!walk(state, state.places.size() - 1, depth + 1, visited)) return false;
            continue;
        }
        Candidate c;
        c.place = placeIndex;
        c.index = i;
        std::copy_n(e.name(), 11, c.name.begin());
        c.attributes = e.attributes();
        c.start = e.startCluster();
        c.size = e.fileSize();
        c.date = e.date();
        c.time = e.time();
        c.isDirectory = e.isDirectory();
        c.caseFlags = e.p[12];
        const Directory& here = state.places[placeIndex].directory;
        c.longName = erasedLongName(here, i);
        if (c.longName)
            if (const std::optional<std::uint8_t> first = decidedFirstCharacter(here, i, *c.longName))
                c.decidedFirst = static_cast<char>(*first);
        state.candidates.push_back(c);
        if (c.isDirectory && !enterErasedDirectory(state, state.candidates.size() - 1, depth, visited)) return false;
    }
    return true;
}

// Marks the clusters the entries of `d` most likely hold: each one's start
// cluster and, for a file, the clusters after it that its size needs (its
// data, when it was written in one piece). With `deeper`, also what the
// entries of its subdirectories' first clusters hold.
void markHeld(RecoveryState& state, Directory& d, std::vector<bool>& held, bool deeper) {
    const dos::VolumeLayout& l = state.layout;
    for (std::size_t i = 0; i < d.entryCount(); ++i) {
        const dos::DirectoryEntry e = d.entry(i);
        if (e.neverUsed()) break;
        if (e.longName() || e.isDotEntry() || !l.isCluster(e.startCluster())) continue;
        const std::uint32_t start = e.startCluster();
        const std::uint64_t clusters =
            e.isDirectory() ? 1 : (std::uint64_t{e.fileSize()} + l.bytesPerCluster() - 1) / l.bytesPerCluster();
        for (std::uint32_t k = start; k - start < clusters && l.isCluster(k); ++k) held[k] = true;
        Directory sub;
        if (deeper && e.isDirectory() && readCluster(state, start, sub)) markHeld(state, sub, held, false);
    }
}

}  // namespace

std::vector<std::uint32_t> erasedDirectoryChain(RecoveryState& state, std::uint32_t start, std::uint32_t parentCluster,
                                                std::size_t parentPlace) {
    const dos::VolumeLayout& l = state.layout;
    if (!l.isCluster(start) || fatView(state).get(start) != 0) return {};
    Directory first;
    if (!readCluster(state, start, first) || first.entryCount() < 2 || !isDot(first.entry(0), false, start) ||
        !isDot(first.entry(1), true, parentCluster))
        return {};
    std::vector<std::uint32_t> chain{start};
    std::vector<bool> held(l.lastCluster() + 1, false);
    markHeld(state, first, held, true);
    for (std::size_t p = parentPlace; p != none; p = state.places[p].parent)
        markHeld(state, state.places[p].directory, held, false);
    // A directory holds at most 65,536 entries.
    const std::size_t most = std::max<std::size_t>(1, 65536 / (l.bytesPerCluster() / dos::entrySize));
    bool ended = hasEnd(first);
    std::uint32_t looked = 0;  // free clusters read since the last one taken
    for (std::uint32_t k = start + 1; !ended && l.isCluster(k) && chain.size() < most && looked < maxLook; ++k) {
        // Between a directory's clusters lie the files written into it before
        // it grew, and the directories made in it: stepped over, as
        // allocated clusters and those the table records for files are.
        if (fatView(state).get(k) != 0 || held[k] || (!state.table.empty() && tableView(state).get(k) != 0)) continue;
        Directory next;
        if (!readCluster(state, k, next)) break;
        ++looked;
        // Other files' data, without a table to say so: read on.
        if (!wellFormed(state, next, ended)) continue;
        chain.push_back(k);
        markHeld(state, next, held, true);
        looked = 0;
    }
    return chain;
}

bool gatherEvidence(RecoveryState& state) {
    state.places.clear();
    state.candidates.clear();
    Place root;
    if (!loadDirectory(state, true, {}, root.directory)) return false;
    state.places.push_back(std::move(root));
    std::vector<bool> visited(state.layout.lastCluster() + 1, false);
    return walk(state, 0, 0, visited);
}

}  // namespace unquenz
