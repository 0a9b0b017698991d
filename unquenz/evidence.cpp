// SPDX-License-Identifier: MIT
#include "unquenz/evidence.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "ondisk/bytes.h"
#include "ondisk/fat_codec.h"
#include "dos/services.h"
#include "unquenz/entry_name.h"
#include "unquenz/host_name.h"
#include "unquenz/long_names.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

// Deeper than any tree DOS can make with 64-character paths.
constexpr int maxDepth = 32;
// How far past a full directory cluster its next one is looked for.
constexpr std::uint32_t maxLook = 1024;

// True when the table gives, from `start`, exactly the clusters a file of
// `size` bytes needs, the last with an end mark, all of them free now.
bool tableChainFits(const RecoveryState& state, std::uint32_t start, std::uint32_t size) {
    const dos::VolumeLayout& l = state.layout;
    if (state.table.empty() || size == 0 || !l.isCluster(start)) return false;
    const std::uint64_t needed = (std::uint64_t{size} + l.bytesPerCluster() - 1) / l.bytesPerCluster();
    const dos::FatView table = tableView(state);
    const dos::FatView fat = fatView(state);
    dos::ChainScratch walked;
    const std::vector<std::uint32_t> chain = table.chain(start, l.clusterCount, walked);
    if (chain.size() != needed || !state.codec().isEnd(table.get(chain.back()))) return false;
    return std::all_of(chain.begin(), chain.end(), [&](std::uint32_t k) { return fat.get(k) == 0; });
}

// Windows clears the start cluster's high word when it deletes a file on
// FAT32 (mtools and these programs keep it). A file erased so, its high
// word 0, may begin at its low word plus any multiple of 65,536. The start
// whose table chain fits the size is taken where exactly one does;
// otherwise, where the clusters the size needs from the low word are not
// all free, the first start above it from which they are. `guessed` tells
// that the start was so found.
std::uint32_t startWithHighWord(const RecoveryState& state, std::uint32_t low, std::uint32_t size, bool& guessed) {
    const dos::VolumeLayout& l = state.layout;
    if (!l.fat32() || low > 0xFFFF || size == 0) return low;
    const std::uint64_t needed = (std::uint64_t{size} + l.bytesPerCluster() - 1) / l.bytesPerCluster();
    const dos::FatView fat = fatView(state);
    const auto freeRun = [&](std::uint32_t start) {
        for (std::uint64_t i = 0; i < needed; ++i)
            if (!l.isCluster(static_cast<std::uint32_t>(start + i)) ||
                fat.get(static_cast<std::uint32_t>(start + i)) != 0)
                return false;
        return true;
    };
    if (!state.table.empty()) {
        const auto tableFits = [&](std::uint32_t start) { return tableChainFits(state, start, size); };
        if (tableFits(low)) return low;
        std::uint32_t fits = 0;
        std::size_t found = 0;
        for (std::uint64_t k = std::uint64_t{low} + 0x10000; k <= l.lastCluster(); k += 0x10000)
            if (tableFits(static_cast<std::uint32_t>(k))) {
                fits = static_cast<std::uint32_t>(k);
                ++found;
            }
        if (found == 1) {
            guessed = true;
            return fits;
        }
    }
    if (freeRun(low)) return low;
    for (std::uint64_t k = std::uint64_t{low} + 0x10000; k <= l.lastCluster(); k += 0x10000)
        if (freeRun(static_cast<std::uint32_t>(k))) {
            guessed = true;
            return static_cast<std::uint32_t>(k);
        }
    return low;
}

bool readCluster(RecoveryState& state, std::uint32_t k, Directory& out) {
    return loadDirectory(state, false, {k}, out);
}

bool isDot(dos::DirectoryEntry e, bool twoDots, std::uint32_t cluster, bool wide) {
    static const char* const dot = ".          ";
    static const char* const dotDot = "..         ";
    const char* want = twoDots ? dotDot : dot;
    return std::equal(e.name(), e.name() + 11, want) && e.isDirectory() && e.startCluster(wide) == cluster;
}

// An entry as a directory holds it: a name of printable bytes, no reserved
// attribute bits, a start cluster of the drive. Long-name entries hold
// UTF-16 in their name bytes and are taken as they are.
bool entryWellFormed(const RecoveryState& state, dos::DirectoryEntry e) {
    if (e.longName()) return true;
    if ((e.attributes() & dos::reservedAttributes) != 0) return false;
    const std::uint32_t start = e.startCluster(state.layout.fat32());
    if (start != 0 && !state.layout.isCluster(start)) return false;
    for (std::size_t b = e.deleted() ? 1 : 0; b < 11; ++b)
        if (e.name()[b] < 0x20) return false;
    return true;
}

// The entries of `cluster` from `from` on, each well-formed, up to a
// never-used one (then `endsDirectory`).
bool entriesWellFormed(const RecoveryState& state, Directory& cluster, std::size_t from, bool& endsDirectory) {
    endsDirectory = false;
    for (std::size_t i = from; i < cluster.entryCount(); ++i) {
        const dos::DirectoryEntry e = cluster.entry(i);
        if (e.neverUsed()) {
            endsDirectory = true;
            return true;
        }
        if (!entryWellFormed(state, e)) return false;
    }
    return true;
}

// A directory's later cluster: well-formed entries from the first. A cluster
// that begins with a "." entry is another directory's first.
bool wellFormed(const RecoveryState& state, Directory& cluster, bool& endsDirectory) {
    endsDirectory = false;
    if (cluster.entryCount() == 0 || cluster.entry(0).neverUsed() || cluster.entry(0).isDotEntry()) return false;
    return entriesWellFormed(state, cluster, 0, endsDirectory);
}

// The earliest and the latest date and time of the files a directory
// cluster holds; none when it holds no file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> fileDates(Directory& d) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dates;
    for (std::size_t i = 0; i < d.entryCount(); ++i) {
        const dos::DirectoryEntry e = d.entry(i);
        if (e.neverUsed()) break;
        if (e.longName() || e.isVolumeLabel() || e.isDotEntry() || e.isDirectory()) continue;
        const std::uint32_t stamp = (std::uint32_t{e.date()} << 16) | e.time();
        if (!dates)
            dates = std::pair{stamp, stamp};
        else
            dates = std::pair{std::min(dates->first, stamp), std::max(dates->second, stamp)};
    }
    return dates;
}

// True unless a file of `next` is dated earlier than the latest file of
// `last` (a cluster without files tells nothing).
bool datesContinue(Directory& last, Directory& next) {
    const auto before = fileDates(last);
    const auto after = fileDates(next);
    return !before || !after || after->first >= before->second;
}

bool hasEnd(Directory& d) {
    for (std::size_t i = 0; i < d.entryCount(); ++i)
        if (d.entry(i).neverUsed()) return true;
    return false;
}

// What the walk of one gathering knows beyond the places: the first
// clusters of the directories entered, the claims that other erased
// directories' clusters put on a search, and whether a search read on past
// a cluster whose dates proved it another directory's.
struct Walking {
    std::vector<bool> visited;
    const DirectoryClaims& claims;
    bool datesSkipped = false;
};

bool walk(RecoveryState& state, std::size_t placeIndex, int depth, Walking& walking);

// The erased entry `i` of place `placeIndex`, decoded.
Candidate candidateOf(RecoveryState& state, std::size_t placeIndex, std::size_t i) {
    Directory& here = state.places[placeIndex].directory;
    const dos::DirectoryEntry e = here.entry(i);
    Candidate c;
    c.place = placeIndex;
    c.index = i;
    std::copy_n(e.name(), 11, c.name.begin());
    c.attributes = e.attributes();
    c.start = e.startCluster(state.layout.fat32());
    c.size = e.fileSize();
    if (!e.isDirectory()) c.start = startWithHighWord(state, c.start, c.size, c.highWordGuessed);
    c.date = e.date();
    c.time = e.time();
    c.isDirectory = e.isDirectory();
    c.caseFlags = e.p[12];
    c.longName = erasedLongName(here, i);
    if (c.longName)
        if (const std::optional<std::uint8_t> first = decidedFirstCharacter(here, i, *c.longName))
            c.decidedFirst = static_cast<char>(*first);
    return c;
}

// An erased directory's entry: its candidate, and its place when its
// clusters can be found.
bool enterErasedDirectory(RecoveryState& state, std::size_t candidate, int depth, Walking& walking) {
    Candidate& c = state.candidates[candidate];
    const Place& parent = state.places[c.place];
    if (!state.layout.isCluster(c.start) || walking.visited[c.start] || depth >= maxDepth) return true;
    std::vector<std::uint32_t> chain =
        erasedDirectoryChain(state, c.start, parent.cluster, c.place, walking.claims, walking.datesSkipped);
    if (chain.empty()) return true;
    Place place;
    place.cluster = c.start;
    place.parent = state.candidates[candidate].place;
    place.erased = candidate;
    place.shownPath = parent.shownPath + shownName(c, c.decidedFirst.value_or('?')) + "\\";
    if (!loadDirectory(state, false, chain, place.directory)) return false;
    state.candidates[candidate].directoryChain = std::move(chain);
    state.places.push_back(std::move(place));
    return walk(state, state.places.size() - 1, depth + 1, walking);
}

bool walk(RecoveryState& state, std::size_t placeIndex, int depth, Walking& walking) {
    std::vector<bool>& visited = walking.visited;
    if (state.places[placeIndex].cluster != 0) visited[state.places[placeIndex].cluster] = true;
    // A never-used entry ends the directory: what lies beyond it is no entry
    // that DOS would see, erased or not.
    for (std::size_t i = 0; i < state.places[placeIndex].directory.entryCount(); ++i) {
        const dos::DirectoryEntry e = state.places[placeIndex].directory.entry(i);
        if (e.neverUsed()) break;
        if (e.longName() || e.isVolumeLabel() || e.isDotEntry()) continue;
        if (!e.deleted()) {
            if (!e.isDirectory() || !state.layout.isCluster(e.startCluster(state.layout.fat32())) ||
                visited[e.startCluster(state.layout.fat32())] || depth >= maxDepth)
                continue;
            Place place;
            place.cluster = e.startCluster(state.layout.fat32());
            place.parent = placeIndex;
            place.shownPath = state.places[placeIndex].shownPath + dos::shortNameText(e.name()) + "\\";
            const std::optional<dos::LongName> longName = dos::longNameOf(state.places[placeIndex].directory.bytes, i);
            place.hostName = hostFileName(e.name(), e.p[12], longName ? &*longName : nullptr);
            dos::ChainScratch walked;
            const std::vector<std::uint32_t> chain =
                fatView(state).chain(place.cluster, state.layout.clusterCount, walked);
            if (!loadDirectory(state, false, chain, place.directory)) return false;
            state.places.push_back(std::move(place));
            if (!walk(state, state.places.size() - 1, depth + 1, walking)) return false;
            continue;
        }
        state.candidates.push_back(candidateOf(state, placeIndex, i));
        const Candidate& c = state.candidates.back();
        if (c.isDirectory && !enterErasedDirectory(state, state.candidates.size() - 1, depth, walking)) return false;
    }
    return true;
}

// Marks the clusters the entries of `d` most likely hold: each one's start
// cluster and, for a file, with `runs`, the clusters after it that its size
// needs (its data, when it was written in one piece). With `deeper`, also
// what the entries of its subdirectories' first clusters hold.
void markHeld(RecoveryState& state, Directory& d, std::vector<bool>& held, bool deeper, bool runs) {
    const dos::VolumeLayout& l = state.layout;
    for (std::size_t i = 0; i < d.entryCount(); ++i) {
        const dos::DirectoryEntry e = d.entry(i);
        if (e.neverUsed()) break;
        if (e.longName() || e.isDotEntry() || !l.isCluster(e.startCluster(state.layout.fat32()))) continue;
        const std::uint32_t start = e.startCluster(state.layout.fat32());
        const std::uint64_t clusters =
            e.isDirectory() || !runs ? 1
                                     : (std::uint64_t{e.fileSize()} + l.bytesPerCluster() - 1) / l.bytesPerCluster();
        for (std::uint32_t k = start; k - start < clusters && l.isCluster(k); ++k) held[k] = true;
        Directory sub;
        if (deeper && e.isDirectory() && readCluster(state, start, sub)) markHeld(state, sub, held, false, runs);
    }
}

// The chain the table gives from `start`, when the clusters prove it a
// directory's: none twice, an end mark after the last, all free now, and
// every one after the first holding well-formed entries. Empty otherwise.
std::vector<std::uint32_t> tableDirectoryChain(RecoveryState& state, std::uint32_t start) {
    if (state.table.empty()) return {};
    const dos::FatView table = tableView(state);
    dos::ChainScratch walked;
    std::vector<std::uint32_t> chain = table.chain(start, state.layout.clusterCount, walked);
    if (chain.size() < 2 || !state.codec().isEnd(table.get(chain.back()))) return {};
    for (std::size_t n = 1; n < chain.size(); ++n) {
        Directory next;
        bool ended = false;
        if (fatView(state).get(chain[n]) != 0 || !readCluster(state, chain[n], next) || !wellFormed(state, next, ended))
            return {};
    }
    return chain;
}

}  // namespace

std::vector<std::uint32_t> erasedDirectoryChain(RecoveryState& state, std::uint32_t start, std::uint32_t parentCluster,
                                                std::size_t parentPlace, const DirectoryClaims& claims,
                                                bool& datesSkipped) {
    const dos::VolumeLayout& l = state.layout;
    if (!l.isCluster(start) || fatView(state).get(start) != 0) return {};
    Directory first;
    if (!readCluster(state, start, first) || first.entryCount() < 2 ||
        !isDot(first.entry(0), false, start, state.layout.fat32()) ||
        !isDot(first.entry(1), true, parentCluster, state.layout.fat32()))
        return {};
    if (std::vector<std::uint32_t> recorded = tableDirectoryChain(state, start); !recorded.empty()) return recorded;
    std::vector<std::uint32_t> chain{start};
    std::vector<bool> held(l.lastCluster() + 1, false);
    held[start] = true;
    markHeld(state, first, held, true, true);
    // Above it only where entries begin: the runs of files erased there
    // before the directory grew may be where it grew to (their live files'
    // clusters are in use anyway).
    for (std::size_t p = parentPlace; p != none; p = state.places[p].parent)
        markHeld(state, state.places[p].directory, held, false, false);
    // A directory holds at most 65,536 entries.
    const std::size_t most = std::max<std::size_t>(1, 65536 / (l.bytesPerCluster() / dos::entrySize));
    bool ended = hasEnd(first);
    bool stopped = false;
    // The first cluster from `from` to `to` that may be the next one, or 0
    // (`stopped` where the chain ends without one).
    const auto look = [&](std::uint32_t from, std::uint32_t to) -> std::uint32_t {
        std::uint32_t looked = 0;  // free clusters read
        for (std::uint32_t k = from; k <= to && looked < maxLook; ++k) {
            // Between a directory's clusters lie the files written into it
            // before it grew, and the directories made in it: stepped over,
            // as allocated clusters and those the table records for files are.
            if (fatView(state).get(k) != 0 || held[k] || (!state.table.empty() && tableView(state).get(k) != 0))
                continue;
            // What another erased directory would take proves no one's: the
            // chain ends before it, or the dates decide.
            const bool another =
                !claims.owner.empty() && claims.owner[k] != DirectoryClaims::unowned && claims.owner[k] != start;
            if (another && (!claims.byDates || (claims.sharedEnds && claims.owner[k] == DirectoryClaims::shared))) {
                stopped = true;
                return 0;
            }
            Directory next;
            Directory last;
            if (!readCluster(state, k, next) || !readCluster(state, chain.back(), last)) {
                stopped = true;
                return 0;
            }
            ++looked;
            // Other files' data, without a table to say so: read on.
            bool endsHere = false;
            if (!wellFormed(state, next, endsHere)) continue;
            if (datesContinue(last, next)) {
                ended = endsHere;
                return k;
            }
            // Entries written before this directory's last cluster was full:
            // another directory's. On a first gathering the search reads on,
            // and the next gathering knows whose it was; then a cluster no
            // other directory took proves nothing, and the chain ends.
            if (claims.owner.empty()) {
                datesSkipped = true;
                continue;
            }
            if (another) continue;
            stopped = true;
            return 0;
        }
        return 0;
    };
    while (!ended && !stopped && chain.size() < most) {
        // On from the last cluster taken, else from the drive's first: a
        // cluster freed before the directory grew lies anywhere.
        std::uint32_t k = look(chain.back() + 1, l.lastCluster());
        if (k == 0 && !stopped) k = look(2, chain.back() - 1);
        if (k == 0) break;
        chain.push_back(k);
        held[k] = true;
        Directory next;
        if (readCluster(state, k, next)) markHeld(state, next, held, true, true);
    }
    return chain;
}

namespace {

// One gathering: the places and candidates afresh.
bool gatherOnce(RecoveryState& state, const DirectoryClaims& claims, bool& datesSkipped) {
    state.places.clear();
    state.candidates.clear();
    Place root;
    if (!loadDirectory(state, true, {}, root.directory)) return false;
    state.places.push_back(std::move(root));
    Walking walking{std::vector<bool>(state.layout.lastCluster() + 1, false), claims};
    const bool walked = walk(state, 0, 0, walking);
    datesSkipped = walking.datesSkipped;
    return walked;
}

// The clusters of the erased directories found, by the first cluster of
// the one that holds each; `shared` where two hold it (then `anyShared`).
DirectoryClaims claimsOf(const RecoveryState& state, bool& anyShared) {
    DirectoryClaims claims;
    claims.owner.assign(state.layout.lastCluster() + 1, DirectoryClaims::unowned);
    anyShared = false;
    for (const Candidate& c : state.candidates)
        for (std::uint32_t k : c.directoryChain) {
            std::uint32_t& owner = claims.owner[k];
            if (owner != DirectoryClaims::unowned && owner != c.start) {
                owner = DirectoryClaims::shared;
                anyShared = true;
            } else {
                owner = c.start;
            }
        }
    return claims;
}

bool gatherDirectories(RecoveryState& state) {
    bool skipped = false;
    bool shared = false;
    if (!gatherOnce(state, DirectoryClaims{}, skipped)) return false;
    // Erased directories whose clusters were followed into each other's, or
    // past clusters whose dates proved them another's: followed again, the
    // dates of the files deciding each cluster that another one took; where
    // two still share one, again with each such cluster ending both; where
    // even then two share one, each ending before any cluster that another
    // one took at first.
    const DirectoryClaims first = claimsOf(state, shared);
    if (!shared && !skipped) return true;
    DirectoryClaims claims = first;
    claims.byDates = true;
    if (!gatherOnce(state, claims, skipped)) return false;
    DirectoryClaims again = claimsOf(state, shared);
    if (!shared) return true;
    again.byDates = true;
    again.sharedEnds = true;
    if (!gatherOnce(state, again, skipped)) return false;
    claimsOf(state, shared);
    if (!shared) return true;
    return gatherOnce(state, first, skipped);
}

// The orphan directory cluster k, whose first sector begins with `head`:
// a place of its own, with its erased files as candidates, when its entries
// are well-formed and it holds any.
void takeOrphan(RecoveryState& state, std::uint32_t k, dos::DirectoryEntry head) {
    if (head.neverUsed() || (!head.isDotEntry() && !entryWellFormed(state, head))) return;
    Place place;
    if (!readCluster(state, k, place.directory) || place.directory.entryCount() < 2) return;
    std::size_t from = 0;
    if (head.isDotEntry()) {
        const dos::DirectoryEntry up = place.directory.entry(1);
        if (!isDot(head, false, k, state.layout.fat32()) || !up.isDirectory() ||
            !std::equal(up.name(), up.name() + 11, "..         "))
            return;
        from = 2;
    }
    bool ended = false;
    if (!entriesWellFormed(state, place.directory, from, ended)) return;
    place.cluster = k;
    place.orphan = true;
    place.shownPath = "?\\";
    state.places.push_back(std::move(place));
    const std::size_t p = state.places.size() - 1;
    bool any = false;
    for (std::size_t i = from; i < state.places[p].directory.entryCount(); ++i) {
        const dos::DirectoryEntry e = state.places[p].directory.entry(i);
        if (e.neverUsed()) break;
        if (!e.deleted() || e.longName() || e.isVolumeLabel() || e.isDirectory()) continue;
        state.candidates.push_back(candidateOf(state, p, i));
        any = true;
    }
    if (!any) state.places.pop_back();
}

// The FSInfo sector's next-free hint: where the last program that took
// clusters took its last one (it takes the next from there on). 0 where
// the volume keeps none.
std::uint32_t nextFreeHint(RecoveryState& state) {
    const dos::VolumeLayout& l = state.layout;
    if (!l.fat32() || l.fsInfoSector == 0 || l.bytesPerSector < 512) return 0;
    std::vector<std::uint8_t> sector(l.bytesPerSector);
    if (!dos::absoluteReadOnce(state.drive, dos::DiskIoPacket{l.fsInfoSector, 1, sector}).ok) return 0;
    if (dos::load32(sector.data()) != 0x41615252 || dos::load32(sector.data() + 484) != 0x61417272 ||
        dos::load32(sector.data() + 508) != 0xAA550000)
        return 0;
    const std::uint32_t hint = dos::load32(sector.data() + 492);
    return l.isCluster(hint) ? hint : 0;
}

// The last cluster the search reads. On FAT12 and FAT16, the drive's last.
// A FAT32 volume's free clusters may be millions: there, the highest
// cluster the volume shows was ever taken - in use now, recorded in the
// table, named by an erased entry found (with the clusters after its start
// that its size needs), or the FSInfo sector's next-free hint. Programs take
// clusters upwards from that hint, so the clusters above all of these were,
// as far as the volume shows, never taken (unless a program took clusters
// on round past the volume's last one).
std::uint32_t lastSearched(RecoveryState& state) {
    const dos::VolumeLayout& l = state.layout;
    if (!l.fat32()) return l.lastCluster();
    std::uint32_t last = nextFreeHint(state);
    const dos::FatView fat = fatView(state);
    for (std::uint32_t k = l.lastCluster(); k > last; --k)
        if (fat.get(k) != 0 || (!state.table.empty() && tableView(state).get(k) != 0)) {
            last = k;
            break;
        }
    for (const Candidate& c : state.candidates) {
        if (!l.isCluster(c.start)) continue;
        const std::uint64_t clusters = (std::uint64_t{c.size} + l.bytesPerCluster() - 1) / l.bytesPerCluster();
        last = static_cast<std::uint32_t>(std::max<std::uint64_t>(
            last, std::min<std::uint64_t>(l.lastCluster(), c.start + std::max<std::uint64_t>(clusters, 1) - 1)));
        for (std::uint32_t k : c.directoryChain) last = std::max(last, k);
    }
    return last;
}

// Directory clusters that no directory found holds: free, recorded in the
// table for no file, in no erased directory's chain found, and holding
// well-formed entries - a directory's later cluster, or a first one (its
// "." naming itself, then "..") - whose directory's entry or first cluster
// is gone. Each becomes a place of its own whose erased files are evidence
// only. A cluster whose first entry cannot be one is passed over after its
// first sector; one that cannot be read, too.
void gatherOrphans(RecoveryState& state) {
    state.orphansGathered = true;
    const dos::VolumeLayout& l = state.layout;
    std::vector<bool> found(l.lastCluster() + 1, false);
    for (const Candidate& c : state.candidates)
        for (std::uint32_t k : c.directoryChain) found[k] = true;
    const std::uint32_t last = lastSearched(state);
    const auto searched = [&](std::uint32_t k) {
        return k <= last && fatView(state).get(k) == 0 && !found[k] &&
               (state.table.empty() || tableView(state).get(k) == 0);
    };
    // Only each cluster's first sector is read. Where clusters are small,
    // those of neighbouring clusters come in one read of the sectors from
    // the first's to the last's.
    const std::uint32_t spc = l.sectorsPerCluster;
    constexpr std::uint32_t spanBytes = 256 * 1024;
    const std::uint32_t most = spc > 8 ? 1 : std::max<std::uint32_t>(1, (spanBytes / l.bytesPerSector - 1) / spc + 1);
    std::vector<std::uint8_t> heads((std::size_t{most - 1} * spc + 1) * l.bytesPerSector);
    const auto head = [&](std::uint32_t i) {
        return dos::DirectoryEntry{heads.data() + std::size_t{i} * spc * l.bytesPerSector};
    };
    // The run of sectors that may hold anything but zeros, as the drive
    // last told it: a cluster whose first sector lies in a hole before it
    // begins with a never-used entry, and holds none.
    std::pair<std::uint32_t, std::uint32_t> data{0, 0};
    for (std::uint32_t k = 2; k <= last;) {
        if (!searched(k)) {
            ++k;
            continue;
        }
        const std::uint32_t sector = l.clusterSector(k);
        if (sector >= data.second) data = dos::sectorsWithData(state.drive, sector);
        if (sector < data.first) {
            ++k;
            continue;
        }
        std::uint32_t n = 1;
        while (n < most && k + n <= last && searched(k + n) && l.clusterSector(k + n) < data.second) ++n;
        const std::uint32_t count = (n - 1) * spc + 1;
        const std::span<std::uint8_t> read(heads.data(), std::size_t{count} * l.bytesPerSector);
        if (n > 1 &&
            dos::absoluteReadOnce(state.drive, dos::DiskIoPacket{sector, static_cast<std::uint16_t>(count), read}).ok) {
            for (std::uint32_t i = 0; i < n; ++i) takeOrphan(state, k + i, head(i));
        } else {
            // One by one, so that a sector that cannot be read passes over
            // its own cluster only, and its message names it.
            for (std::uint32_t i = 0; i < n; ++i)
                if (readSectorsOnce(state, l.clusterSector(k + i), 1, std::span(heads.data(), l.bytesPerSector)))
                    takeOrphan(state, k + i, head(0));
        }
        k += n;
    }
}

}  // namespace

bool gatherEvidence(RecoveryState& state) {
    if (!gatherDirectories(state)) return false;
    // What the files of orphan directory clusters held tells only of a
    // table chain that their extents cross: of an erased file whose chain
    // the table gives whole and free (its twins share it). Without one,
    // they change no verdict, and are not looked for.
    const auto hasTableChain = [&](const Candidate& c) {
        return !c.isDirectory && tableChainFits(state, c.start, c.size);
    };
    if (std::any_of(state.candidates.begin(), state.candidates.end(), hasTableChain)) gatherOrphans(state);
    return true;
}

void gatherOrphansToOffer(RecoveryState& state) {
    if (state.orphansOffered && !state.orphansGathered) gatherOrphans(state);
}

}  // namespace unquenz
