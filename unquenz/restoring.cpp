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

#include "ondisk/typed_name.h"
#include "unquenz/entry_name.h"
#include "unquenz/long_names.h"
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

// The entry's DOS date and time as a moment of local time.
std::timespec modificationTime(const Candidate& c) {
    const dos::DosMoment m = dos::decodeTimestamp(c.time, c.date);
    std::tm t{};
    t.tm_year = static_cast<int>(m.year) - 1900;
    t.tm_mon = static_cast<int>(m.month) - 1;
    t.tm_mday = static_cast<int>(m.day);
    t.tm_hour = static_cast<int>(m.hour);
    t.tm_min = static_cast<int>(m.minute);
    t.tm_sec = static_cast<int>(m.second);
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    return std::timespec{when == -1 ? 0 : when, 0};
}

// Says why the candidate cannot be restored after all; false.
bool noLongerRecoverable(const RecoveryState& state, const Candidate& c, Reason reason, std::uint32_t cluster = 0) {
    const std::string why = reasonText(Verdict{Recovery::impossible, {}, reason, cluster, none}, "");
    std::printf("%s is no longer recoverable: %s.\n", shownPath(state, c).c_str(), why.c_str());
    return false;
}

// Reads the candidate's directory again, as it is on the drive now. Another
// program may have changed it since it was looked at, even put a new file
// into the erased entry's slot; writing back the sector as it was then
// would undo that. False, with the message, when the entry is no longer the
// one seen.
bool refreshDirectory(RecoveryState& state, const Candidate& c) {
    Directory& seen = state.places[c.place].directory;
    Directory now;
    if (!reloadDirectory(state, seen, now)) return noLongerRecoverable(state, c, Reason::directoryUnreadable);
    const std::uint8_t* before = seen.bytes.data() + dos::entrySize * c.index;
    if (!std::equal(before, before + dos::entrySize, now.bytes.data() + dos::entrySize * c.index))
        return noLongerRecoverable(state, c, Reason::entryChanged);
    seen = std::move(now);
    return true;
}

// The FAT is read again just before the change, so that nothing another
// program (or this run) allocated since the look is taken over.
bool clustersStillFree(RecoveryState& state, const Candidate& c) {
    if (!readFat(state)) return false;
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

}  // namespace

bool validFirstCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && !dos::forbiddenInShortName(u) && !(c >= 'a' && c <= 'z');
}

bool nameTaken(RecoveryState& state, const Candidate& candidate, char first) {
    const dos::ShortName name = nameBytes(candidate, first);
    Directory& d = state.places[candidate.place].directory;
    for (std::size_t i = 0; i < d.entryCount(); ++i) {
        const dos::DirectoryEntry e = d.entry(i);
        if (e.neverUsed()) break;
        if (i == candidate.index || e.deleted() || e.longName() || e.isVolumeLabel()) continue;
        if (std::equal(name.begin(), name.end(), e.name())) return true;
    }
    return false;
}

char freeFirstCharacter(RecoveryState& state, const Candidate& candidate) {
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (!nameTaken(state, candidate, *c)) return *c;
    return '#';
}

bool restoreInPlace(RecoveryState& state, Candidate& candidate, char first) {
    const std::string name = shownName(candidate, first);
    const Place& home = state.places[candidate.place];
    if (home.erased != none && !home.restored) {
        std::printf("%s was not recovered: its directory was not recovered.\n", shownPath(state, candidate).c_str());
        return false;
    }
    if (!refreshDirectory(state, candidate) || !clustersStillFree(state, candidate)) return false;
    if (nameTaken(state, candidate, first)) {
        std::printf("A file named %s is already in this directory; not recovered.\n", name.c_str());
        return false;
    }
    // First stage: the chain, in every FAT copy.
    const dos::FatTable fat(state.fat, state.codec());
    dos::ChangedFatSectors changed(state.layout.sectorsPerFat);
    const std::vector<std::uint32_t>& clusters = candidate.verdict.clusters;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const bool last = i + 1 == clusters.size();
        const auto link = last ? fat.codec().endMark() : static_cast<std::uint16_t>(clusters[i + 1]);
        fat.set(clusters[i], link);
        changed.noteEntry(state.layout, fat.codec(), clusters[i]);
    }
    // The chain is on the medium before any entry names it.
    if (!writeFat(state, changed) || !dos::commitDrive(state.drive)) {
        if (dos::driveChangedByOther(state.drive))
            std::fputs(dos::changedByOtherMessage(state.drive, name + " was not recovered.").c_str(), stdout);
        else
            std::printf("%s was not recovered: the FAT could not be written.\n", name.c_str());
        return false;
    }
    // Second stage: the long name's entries get their ordinals back, where
    // the first character is the one their checksum was made with and no
    // live entry has that long name now. They are read from the directory
    // as it is now. An interruption here leaves a long name without its
    // entry, which fsck drops harmlessly.
    Directory& d = state.places[candidate.place].directory;
    const std::optional<dos::LongName> longName = erasedLongName(d, candidate.index);
    if (longName && longNameFits(d, candidate.index, static_cast<std::uint8_t>(first), *longName) &&
        !longNameTaken(d, *longName) && !restoreLongNameEntries(state, d, *longName)) {
        for (std::size_t k = 0; k < longName->entryCount; ++k)
            d.bytes[dos::entrySize * (longName->firstEntry + k)] = dos::deletedMark;
        std::printf("%s was not recovered: its directory entry could not be written.\n", name.c_str());
        return false;
    }
    // Third stage: the entry's first character.
    const dos::DirectoryEntry e = d.entry(candidate.index);
    e.setFirstCharacter(static_cast<std::uint8_t>(first));
    const std::uint32_t bps = state.layout.bytesPerSector;
    const std::size_t sector = candidate.index * dos::entrySize / bps;
    const std::span<std::uint8_t> bytes(d.bytes.data() + sector * bps, bps);
    if (!writeSectors(state, d.sectors[sector], 1, bytes)) {
        e.setFirstCharacter(dos::deletedMark);
        std::printf("%s was not recovered: its directory entry could not be written.\n", name.c_str());
        return false;
    }
    std::printf("%s recovered.\n", name.c_str());
    if (candidate.isDirectory)
        for (Place& p : state.places)
            if (p.erased == indexOf(state, candidate)) p.restored = true;
    return true;
}

bool copyToHost(RecoveryState& state, Candidate& candidate, char first) {
    const Place& home = state.places[candidate.place];
    if (home.erased != none && !home.restored && candidate.place != state.target) {
        std::printf("%s was not copied: its directory's folder was not made.\n", shownPath(state, candidate).c_str());
        return false;
    }
    const std::string folder = home.hostPath.empty() ? state.request.hostFolder : home.hostPath;
    std::string order(1, first);
    for (const char* c = firstCharacters; *c != '\0'; ++c)
        if (*c != first) order += *c;
    // The long name first, then the 8.3 name with each first character.
    std::vector<std::string> names;
    if (const std::optional<std::string> longName = hostLongName(candidate)) names.push_back(*longName);
    for (char c : order) names.push_back(hostName(candidate, c));
    std::string path;
    std::string name;
    int fd = -1;
    int made = -1;
    for (const std::string& tried : names) {
        name = tried;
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
    const std::string& wanted = names.front();
    if (name != wanted)
        std::printf("%s is already in %s; writing %s instead.\n", wanted.c_str(), folder.c_str(), name.c_str());
    if (candidate.isDirectory) {
        for (Place& p : state.places)
            if (p.erased == indexOf(state, candidate)) {
                p.hostPath = path;
                p.restored = true;
            }
        std::printf("%s made as %s.\n", shownName(candidate, first).c_str(), path.c_str());
        return true;
    }

    const std::uint32_t bpc = state.layout.bytesPerCluster();
    std::vector<std::uint8_t> cluster(bpc);
    std::uint32_t left = candidate.size;
    bool ok = true;
    for (std::uint32_t k : candidate.verdict.clusters) {
        if (left == 0) break;
        ok = readSectors(state, state.layout.clusterSector(k), state.layout.sectorsPerCluster, cluster) &&
             writeAll(fd, cluster.data(), std::min(left, bpc));
        if (!ok) break;
        left -= std::min(left, bpc);
    }
    const std::timespec when = modificationTime(candidate);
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
    return true;
}

}  // namespace unquenz
