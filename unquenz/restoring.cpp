// SPDX-License-Identifier: MIT
#include "unquenz/restoring.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/services.h"
#include "ondisk/typed_name.h"
#include "unquenz/entry_name.h"
#include "unquenz/long_names.h"
#include "unquenz/report_output.h"
#include "unquenz/run_output.h"
#include "unquenz/sha256.h"
#include "unquenz/verdict_words.h"
#include "unquenz/volume_reading.h"

namespace unquenz {

namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// How much of a file is read at once where its clusters lie side by side.
constexpr std::size_t copyRunBytes = std::size_t{256} << 10;

// Copies the file's bytes to `fd`: only the sectors that hold them, the
// clusters that lie side by side at once, through the one buffer the run
// keeps for it and past the volume's memory of sectors; `digest`, where
// given, takes the bytes too.
bool copyData(RecoveryState& state, const Candidate& c, int fd, Sha256* digest) {
    const dos::VolumeLayout& l = state.layout;
    const std::uint32_t bps = l.bytesPerSector;
    const std::uint32_t bpc = l.bytesPerCluster();
    const std::size_t room = std::max<std::size_t>(bpc, copyRunBytes / bpc * bpc);
    std::vector<std::uint8_t>& buffer = state.copying.buffer;
    const std::vector<std::uint32_t>& clusters = c.verdict.clusters;
    std::uint64_t left = c.size;
    for (std::size_t i = 0; i < clusters.size() && left > 0;) {
        std::size_t n = 1;
        while (i + n < clusters.size() && clusters[i + n] == clusters[i] + n && n * bpc < left && (n + 1) * bpc <= room)
            ++n;
        const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{n} * bpc));
        const std::size_t sectors = (bytes + bps - 1) / bps;
        if (buffer.size() < room) buffer.resize(room);
        const std::span<std::uint8_t> into(buffer.data(), sectors * bps);
        // Where clusters side by side cannot be read at once, each is read
        // alone, so that a failure names the cluster it lies in.
        const dos::DiskIoPacket run{l.clusterSector(clusters[i]), static_cast<std::uint16_t>(sectors), into};
        if (n == 1 || !dos::absoluteReadOnce(state.drive, run).ok)
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t done = j * bpc;
                const std::size_t part = (std::min<std::size_t>(bytes - done, bpc) + bps - 1) / bps;
                if (!readSectorsOnce(state, l.clusterSector(clusters[i + j]), static_cast<std::uint16_t>(part),
                                     into.subspan(done, part * bps)))
                    return false;
            }
        if (!writeAll(fd, buffer.data(), bytes)) return false;
        if (digest != nullptr) digest->add(std::span(buffer.data(), bytes));
        left -= bytes;
        i += n;
    }
    return true;
}

// The entry's DOS date and time as a moment of local time. Files copied
// one after the other mostly share it: the last one is kept.
std::timespec modificationTime(RecoveryState& state, const Candidate& c) {
    HostCopying& copying = state.copying;
    if (copying.stamp == c.stamp()) return copying.when;
    const std::time_t when = dos::localMoment(c.time, c.date);
    copying.stamp = c.stamp();
    copying.when = std::timespec{when == -1 ? 0 : when, 0};
    return copying.when;
}

// Says why the candidate cannot be restored after all; false.
bool noLongerRecoverable(RecoveryState& state, const Candidate& c, Reason reason, std::uint32_t cluster = 0) {
    const std::string why = reasonText(Verdict{Recovery::impossible, {}, reason, cluster, none}, "");
    say(state, "%s is no longer recoverable: %s.\n", shownPath(state, c).c_str(), why.c_str());
    return false;
}

// True when what the run holds of the place's directory is what the drive
// holds: the run's session holds the drive, and nothing was let go of
// since the directory was read.
bool asOnDrive(const RecoveryState& state, const Place& place) { return place.current && dos::driveHeld(state.drive); }

// Reads the candidate's directory again, as it is on the drive now, unless
// what the run holds of it is that (asOnDrive). Another program may have
// changed it since it was looked at, even put a new file into the erased
// entry's slot; writing back the sector as it was then would undo that.
// False, with the message, when the entry is no longer the one seen.
bool refreshDirectory(RecoveryState& state, const Candidate& c) {
    Place& place = state.places[c.place];
    if (asOnDrive(state, place)) return true;
    Directory& seen = place.directory;
    Directory now;
    if (!reloadDirectory(state, seen, now)) return noLongerRecoverable(state, c, Reason::directoryUnreadable);
    const std::uint8_t* before = seen.bytes.data() + dos::entrySize * c.index;
    if (!std::equal(before, before + dos::entrySize, now.bytes.data() + dos::entrySize * c.index))
        return noLongerRecoverable(state, c, Reason::entryChanged);
    seen = std::move(now);
    place.names.forget();
    place.current = true;
    return true;
}

// The FAT is read again just before the change, unless what the run holds
// of it is what the drive holds, so that nothing another program allocated
// since the look is taken over; what this run allocated is in it either way.
bool clustersStillFree(RecoveryState& state, const Candidate& c) {
    if (!state.fatCurrent || !dos::driveHeld(state.drive)) {
        if (!readFat(state)) return false;
        state.fatCurrent = true;
    }
    const dos::FatView fat = fatView(state);
    for (std::uint32_t k : c.verdict.clusters) {
        if (fat.get(k) == 0) continue;
        return noLongerRecoverable(state, c, Reason::inUse, k);
    }
    return true;
}

std::size_t indexOf(const RecoveryState& state, const Candidate& c) {
    return static_cast<std::size_t>(&c - state.candidates.data());
}

// The sector of its directory that holds entry `index`.
std::size_t sectorOf(const RecoveryState& state, std::size_t index) {
    return index * dos::entrySize / state.layout.bytesPerSector;
}

// The directory sectors a pending restore changes, as (place, sector): the
// long name's, then the entry's.
std::vector<std::pair<std::size_t, std::size_t>> sectorsOf(const RecoveryState& state, const PendingRestore& p) {
    const Candidate& c = state.candidates[p.candidate];
    std::vector<std::pair<std::size_t, std::size_t>> sectors;
    if (p.longName)
        for (std::size_t k = 0; k < p.longName->entryCount; ++k)
            sectors.emplace_back(c.place, sectorOf(state, p.longName->firstEntry + k));
    sectors.emplace_back(c.place, sectorOf(state, c.index));
    return sectors;
}

// Writes the changed directory sectors (sorted), each run of neighbouring
// sectors of one directory at once, up to the first run that fails. The
// number of sectors written.
std::size_t writeDirectorySectors(RecoveryState& state,
                                  const std::vector<std::pair<std::size_t, std::size_t>>& sectors) {
    const std::uint32_t bps = state.layout.bytesPerSector;
    for (std::size_t i = 0; i < sectors.size();) {
        const auto [place, first] = sectors[i];
        Directory& d = state.places[place].directory;
        std::size_t n = 1;
        while (i + n < sectors.size() && n < 0xFFFF && sectors[i + n].first == place &&
               sectors[i + n].second == first + n && d.sectors[first + n] == d.sectors[first] + n)
            ++n;
        const std::span<std::uint8_t> bytes(d.bytes.data() + first * bps, n * bps);
        if (!writeSectors(state, d.sectors[first], static_cast<std::uint16_t>(n), bytes)) return i;
        i += n;
    }
    return sectors.size();
}

}  // namespace

bool validFirstCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && !dos::forbiddenInShortName(u) && !(c >= 'a' && c <= 'z');
}

bool nameTaken(RecoveryState& state, const Candidate& candidate, char first) {
    Place& place = state.places[candidate.place];
    return place.names.taken(place.directory, nameBytes(candidate, first), candidate.index);
}

char freeFirstCharacter(RecoveryState& state, const Candidate& candidate) {
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (!nameTaken(state, candidate, *c)) return *c;
    return '#';
}

void markDriveUnread(RecoveryState& state) {
    for (Place& p : state.places) p.current = false;
    state.fatCurrent = false;
}

bool joinsPendingRestores(const RecoveryState& state, const Candidate& candidate) {
    const PendingRestores& pending = state.pending;
    if (pending.files.empty()) return true;
    if (candidate.isDirectory) return false;
    for (std::uint32_t k : candidate.verdict.clusters)
        if (k < pending.clusters.size() && pending.clusters[k]) return false;
    return true;
}

bool restoreInPlace(RecoveryState& state, Candidate& candidate, char first) {
    const std::string name = shownName(candidate, first);
    const Place& home = state.places[candidate.place];
    if (home.erased != none && !home.restored) {
        say(state, "%s was not recovered: its directory was not recovered.\n", shownPath(state, candidate).c_str());
        return false;
    }
    if (!refreshDirectory(state, candidate) || !clustersStillFree(state, candidate)) return false;
    if (nameTaken(state, candidate, first)) {
        say(state, "A file named %s is already in this directory; not recovered.\n", name.c_str());
        return false;
    }
    PendingRestores& pending = state.pending;
    if (pending.files.empty()) {
        pending.fat.clear(state.layout.sectorsPerFat);
        pending.clusters.assign(std::size_t{state.layout.lastCluster()} + 1, false);
        pending.sectors.clear();
    }
    // In memory, in the order they reach the drive: the chain (the end mark
    // on the last cluster) ...
    const dos::FatTable fat(state.fat, state.codec());
    const std::vector<std::uint32_t>& clusters = candidate.verdict.clusters;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const bool last = i + 1 == clusters.size();
        const auto link = last ? fat.codec().endMark() : clusters[i + 1];
        fat.set(clusters[i], link);
        pending.fat.noteEntry(state.layout, fat.codec(), clusters[i]);
        pending.clusters[clusters[i]] = true;
    }
    // ... the long name's entries get their ordinals back, where the first
    // character is the one their checksum was made with and no live entry
    // has that long name now (an interruption before the entry is written
    // leaves a long name without its entry, which fsck drops harmlessly) ...
    Place& place = state.places[candidate.place];
    Directory& d = place.directory;
    PendingRestore restore{indexOf(state, candidate), first, state.heldOutput.size(), std::nullopt};
    const std::optional<dos::LongName> longName = erasedLongName(d, candidate.index);
    if (longName && longNameFits(d, candidate.index, static_cast<std::uint8_t>(first), *longName) &&
        !longNameTaken(d, *longName)) {
        giveBackLongName(d, *longName);
        restore.longName = longName;
    }
    // ... and the entry's first character.
    d.entry(candidate.index).setFirstCharacter(static_cast<std::uint8_t>(first));
    // A start found above a cleared high word goes into the entry whole.
    if (candidate.highWordGuessed) d.entry(candidate.index).setStartCluster(candidate.start, true);
    place.names.add(d, candidate.index);
    for (const auto& sector : sectorsOf(state, restore)) pending.sectors.push_back(sector);
    pending.files.push_back(std::move(restore));
    // A directory is on the drive before the files in it are restored.
    if (state.batching && !candidate.isDirectory && pending.files.size() < filesPerBarrier) return true;
    return writePendingRestores(state);
}

bool writePendingRestores(RecoveryState& state) {
    PendingRestores& pending = state.pending;
    if (pending.files.empty()) {
        printHeldOutput(state);
        return true;
    }
    std::vector<std::string> results(pending.files.size());
    std::size_t shown = pending.files.size();  // the files whose lines are printed
    std::size_t firstFailed = pending.files.size();
    // What the writes print of their failures goes before the result of the
    // first file that failed.
    const std::size_t before = state.heldOutput.size();
    bool ok = true;
    // The chains are on the medium before any entry names them.
    if (!writeFat(state, pending.fat) || !dos::commitDrive(state.drive)) {
        ok = false;
        firstFailed = 0;
        for (std::size_t i = 0; i < pending.files.size(); ++i) {
            const PendingRestore& p = pending.files[i];
            Candidate& c = state.candidates[p.candidate];
            Place& place = state.places[c.place];
            place.names.remove(place.directory, c.index);
            place.directory.entry(c.index).setFirstCharacter(dos::deletedMark);
            if (p.longName) takeBackLongName(place.directory, *p.longName);
            const std::string name = shownName(c, p.first);
            results[i] = name + " was not recovered: the FAT could not be written.\n";
            noteOutcome(state, p.candidate, Outcome::notRecovered);
            // Nothing more is done once another program changed the drive.
            if (i == 0 && dos::driveChangedByOther(state.drive)) {
                results[i] = dos::changedByOtherMessage(state.drive, name + " was not recovered.");
                shown = 1;
            }
        }
    } else {
        // The directory sectors, up to the first that cannot be written: a
        // file whose sectors all were is restored.
        std::sort(pending.sectors.begin(), pending.sectors.end());
        pending.sectors.erase(std::unique(pending.sectors.begin(), pending.sectors.end()), pending.sectors.end());
        const std::size_t written = writeDirectorySectors(state, pending.sectors);
        const auto isWritten = [&](const std::pair<std::size_t, std::size_t>& sector) {
            const auto at = std::lower_bound(pending.sectors.begin(), pending.sectors.end(), sector);
            return static_cast<std::size_t>(at - pending.sectors.begin()) < written;
        };
        for (std::size_t i = 0; i < pending.files.size(); ++i) {
            const PendingRestore& p = pending.files[i];
            Candidate& c = state.candidates[p.candidate];
            Place& place = state.places[c.place];
            const std::string name = shownName(c, p.first);
            if (isWritten({c.place, sectorOf(state, c.index)})) {
                results[i] = name + " recovered.\n";
                noteOutcome(state, p.candidate, Outcome::recovered);
                if (c.isDirectory)
                    for (Place& q : state.places)
                        if (q.erased == p.candidate) q.restored = true;
                continue;
            }
            ok = false;
            firstFailed = std::min(firstFailed, i);
            place.names.remove(place.directory, c.index);
            place.directory.entry(c.index).setFirstCharacter(dos::deletedMark);
            if (p.longName)
                for (std::size_t k = 0; k < p.longName->entryCount; ++k)
                    if (!isWritten({c.place, sectorOf(state, p.longName->firstEntry + k)}))
                        place.directory.bytes[dos::entrySize * (p.longName->firstEntry + k)] = dos::deletedMark;
            results[i] = name + " was not recovered: its directory entry could not be written.\n";
            noteOutcome(state, p.candidate, Outcome::notRecovered);
        }
    }
    const std::string failures = state.heldOutput.substr(before);
    state.heldOutput.resize(before);
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        const std::size_t to = pending.files[i].printedTo;
        out.append(state.heldOutput, from, to - from);
        if (i == firstFailed) out += failures;
        out += results[i];
        from = to;
    }
    if (shown == pending.files.size()) out.append(state.heldOutput, from, std::string::npos);
    std::fwrite(out.data(), 1, out.size(), stdout);
    state.heldOutput.clear();
    pending.files.clear();
    if (!ok) {
        state.failed = true;
        markDriveUnread(state);
    }
    return ok;
}

namespace {

// The first character of a folder made under a placeholder name.
constexpr char placeholderFirst = '_';

// The folder made under /TO: for the files of an orphan directory cluster
// (a directory's cluster whose directory's entry or first cluster is gone):
// "CLUSTER" and the cluster's number after the placeholder's first
// character, "_CLUSTER86" for cluster 86 (where that is taken, the next free
// first character): no 8.3 name, so never an erased directory's folder.
std::string orphanFolder(RecoveryState& state, Place& place) {
    std::string order(1, placeholderFirst);
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (*c != placeholderFirst) order += *c;
    for (char c : order) {
        const std::string path = state.request.hostFolder + "/" + c + "CLUSTER" + std::to_string(place.cluster);
        if (::mkdir(path.c_str(), 0755) == 0) {
            place.hostPath = path;
            place.restored = true;
            std::printf("%s in cluster %u has no folder; its files go into %s.\n", place.shownPath.c_str(),
                        static_cast<unsigned>(place.cluster), path.c_str());
            return path;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

// The folder of this computer where the files of place `p` go under /TO:
// the /TO: folder for the place the command line names and those above it,
// the folder made for an erased directory, or else, where that folder was
// not made, one made for it under a placeholder name in the folder of the
// directory above: its 8.3 name with "_" as first character (where that is
// taken, the next free one). Empty where none can be made.
std::string hostFolderOf(RecoveryState& state, std::size_t p) {
    Place& live = state.places[p];
    // A directory cluster that no directory holds: a folder of its own.
    if (live.orphan) return live.restored ? live.hostPath : orphanFolder(state, live);
    // With /S, a live directory below the one named becomes a folder of the
    // same name under its parent's (one already there is used).
    if (state.request.tree && p != state.target && live.erased == none && live.hostPath.empty()) {
        const std::string above = hostFolderOf(state, live.parent);
        if (above.empty()) return {};
        const std::string path = above + "/" + live.hostName;
        struct stat s {};
        if (::mkdir(path.c_str(), 0755) != 0 &&
            (errno != EEXIST || ::stat(path.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)))
            return {};
        live.hostPath = path;
        return path;
    }
    if (state.places[p].erased == none || state.places[p].restored || p == state.target)
        return state.places[p].hostPath.empty() ? state.request.hostFolder : state.places[p].hostPath;
    const std::string above = hostFolderOf(state, state.places[p].parent);
    if (above.empty()) return {};
    const Candidate& directory = state.candidates[state.places[p].erased];
    std::string order(1, placeholderFirst);
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (*c != placeholderFirst) order += *c;
    for (char c : order) {
        const std::string path = above + "/" + hostName(directory, c);
        if (::mkdir(path.c_str(), 0755) == 0) {
            state.places[p].hostPath = path;
            state.places[p].restored = true;
            std::printf("%s was not made as a folder; its files go into %s.\n", shownPath(state, directory).c_str(),
                        path.c_str());
            return path;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

}  // namespace

bool copyToHost(RecoveryState& state, Candidate& candidate, char first) {
    const std::string folder = hostFolderOf(state, candidate.place);
    if (folder.empty()) {
        std::printf("%s was not copied: its directory's folder was not made.\n", shownPath(state, candidate).c_str());
        return false;
    }
    std::string order(1, first);
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (*c != first) order += *c;
    // The long name first, then the 8.3 name with each first character,
    // each made only when the ones before it are taken.
    const std::optional<std::string> longName = hostLongName(candidate);
    const std::size_t count = order.size() + (longName ? 1 : 0);
    const auto nameAt = [&](std::size_t n) {
        if (longName) return n == 0 ? *longName : hostName(candidate, order[n - 1]);
        return hostName(candidate, order[n]);
    };
    const std::string wanted = nameAt(0);
    std::string path;
    std::string name;
    int fd = -1;
    int made = -1;
    for (std::size_t n = 0; n < count; ++n) {
        name = n == 0 ? wanted : nameAt(n);
        path = folder + "/" + name;
        if (candidate.isDirectory) {
            made = ::mkdir(path.c_str(), 0755);
            if (made == 0 || errno != EEXIST) break;
        } else {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0 || errno != EEXIST) break;
        }
    }
    if (candidate.isDirectory ? made != 0 : fd < 0) {
        std::printf("%s could not be written: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (name != wanted)
        std::printf("%s is already in %s; writing %s instead.\n", wanted.c_str(), folder.c_str(), name.c_str());
    if (candidate.isDirectory) {
        for (Place& p : state.places)
            if (p.erased == indexOf(state, candidate)) {
                p.hostPath = path;
                p.restored = true;
            }
        std::printf("%s made as %s.\n", shownName(candidate, first).c_str(), path.c_str());
        if (indexOf(state, candidate) < state.report.files.size())
            state.report.files[indexOf(state, candidate)].written = path;
        return true;
    }

    // The bytes are hashed only for a report that asks for them.
    const bool reported = !state.request.reportFile.empty();
    Sha256 digest;
    bool ok = copyData(state, candidate, fd, reported ? &digest : nullptr);
    const std::timespec when = modificationTime(state, candidate);
    const std::timespec times[2] = {when, when};
    ok = ok && ::futimens(fd, times) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // Nothing half-written stays behind.
        ::unlink(path.c_str());
        std::printf("%s could not be written completely; removed.\n", path.c_str());
        return false;
    }
    std::printf("%s copied to %s.\n", name.c_str(), path.c_str());
    if (indexOf(state, candidate) < state.report.files.size()) {
        FileReport& report = state.report.files[indexOf(state, candidate)];
        report.written = path;
        if (reported) report.sha256 = digest.hex();
    }
    return true;
}

}  // namespace unquenz
