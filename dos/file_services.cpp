// SPDX-License-Identifier: MIT
// Handle-based file services, attributes and deletion.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "dos/advice.h"
#include "dos/dos_state.h"
#include "dos/services.h"

namespace dos {

namespace {

// Finds the entry `path` names (files and directories, not labels).
DosResult<FoundEntry> lookUp(Volume& volume, const DosPath& path) {
    if (!path.leaf) return DosError::pathNotFound;
    DosResult<std::uint32_t> cluster = locateDirectory(volume, path.directory);
    if (!cluster) return cluster.error();
    FoundEntry found;
    found.directory = volume.directory(*cluster);
    if (found.directory == nullptr) return DosError::pathNotFound;
    const std::optional<std::size_t> index = findEntry(*found.directory, *path.leaf);
    if (!index) return DosError::fileNotFound;
    found.index = *index;
    found.drive = path.drive;
    return found;
}

// Resolves `pathText`, opens `session` on its drive (for a change or not,
// a deletion `buffered` or not) and finds the entry the path names.
DosResult<FoundEntry> openEntry(VolumeSession& session, const std::string& pathText, bool change,
                                bool buffered = false) {
    DosResult<DosPath> path = resolvePath(pathText, false);
    if (!path) return path.error();
    if (DosResult<void> opened = session.open(path->drive, change, true, buffered); !opened) return opened.error();
    return lookUp(session.volume(), *path);
}

DosResult<OpenFile*> handleFile(FileHandle handle) {
    DosState& s = dosState();
    if (handle < firstFileHandle || std::size_t{handle} - firstFileHandle >= s.files.size())
        return DosError::invalidHandle;
    OpenFile& f = s.files[handle - firstFileHandle];
    if (!f.inUse) return DosError::invalidHandle;
    return &f;
}

DosResult<FileHandle> newHandle(const OpenFile& file) {
    DosState& s = dosState();
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        if (!s.files[i].inUse) {
            s.files[i] = file;
            return static_cast<FileHandle>(firstFileHandle + i);
        }
    }
    if (s.files.size() >= maxOpenFiles) return DosError::tooManyOpenFiles;
    s.files.push_back(file);
    return static_cast<FileHandle>(firstFileHandle + s.files.size() - 1);
}

OpenFile openFileFor(Drive drive, Volume& volume, FoundEntry& found, std::uint8_t mode) {
    const std::uint32_t bps = volume.layout().bytesPerSector;
    const std::size_t offset = found.index * entrySize;
    DirectoryEntry e = found.directory->entry(found.index);
    OpenFile f;
    f.inUse = true;
    f.drive = drive;
    f.entrySector = found.directory->sectors[offset / bps];
    f.entryByte = static_cast<std::uint32_t>(offset % bps);
    f.firstCluster = e.startCluster(volume.layout().fat32());
    f.size = e.fileSize();
    f.mode = mode;
    return f;
}

// Where the entry of an open file lies on the volume, in bytes.
std::uint64_t entryAt(const Volume& volume, const OpenFile& f) {
    return std::uint64_t{f.entrySector} * volume.layout().bytesPerSector + f.entryByte;
}

// Reads, changes and writes back the entry of an open file.
template <class Change>
bool updateEntry(Volume& volume, const OpenFile& f, Change change) {
    std::uint8_t bytes[entrySize];
    const std::uint64_t at = entryAt(volume, f);
    if (!volume.readBytes(at, bytes)) return false;
    const DirectoryEntry e{bytes};
    const std::uint32_t start = e.startCluster(volume.layout().fat32());
    const std::uint32_t size = e.fileSize();
    change(e);
    // An entry that names no cluster it did not name before may reach the
    // medium before or after the data written into them.
    const bool namesMore = e.startCluster(volume.layout().fat32()) != start || e.fileSize() > size;
    return volume.writeEntryBytes(at, bytes, namesMore);
}

// Lets the chain `clusters` end after its first `keep` clusters, in the
// FAT held in memory: the rest become free.
void cutChain(Volume& volume, const std::vector<std::uint32_t>& clusters, std::size_t keep) {
    for (std::size_t i = keep; i < clusters.size(); ++i) volume.setFatLink(clusters[i], 0);
    if (keep > 0 && keep <= clusters.size()) volume.setFatLink(clusters[keep - 1], volume.codec().endMark());
}

// The first slot of an erased entry.
std::optional<std::size_t> erasedSlot(DirectoryImage& directory) {
    for (std::size_t i = 0; i < directory.entryCount(); ++i)
        if (!directory.entry(i).inUse()) return i;
    return std::nullopt;
}

// The free slot for a new entry in `directory`: a never-used one, growing a
// subdirectory by a cluster when none is left, and only then the slot of an
// erased entry, which an erased file may still need to be brought back.
std::optional<std::size_t> freeSlot(Volume& volume, DirectoryImage& directory) {
    if (directory.end() < directory.entryCount()) return directory.end();
    const std::size_t first = directory.entryCount();
    if (volume.growDirectory(directory)) return first;
    if (const std::optional<std::size_t> erased = erasedSlot(directory)) return erased;
    return std::nullopt;
}

// Marks entry `index` deleted, with the long-name entries that belong to it.
bool markDeleted(Volume& volume, DirectoryImage& directory, std::size_t index) {
    DirectoryEntry e = directory.entry(index);
    // Long-name parts stand right before their short entry, the part with
    // the 40h flag farthest away; most short names have none.
    const bool longNamed = index > 0 && directory.entry(index - 1).inUse() && directory.entry(index - 1).longName();
    const std::uint8_t checksum = longNamed ? shortNameChecksum(e.p) : 0;
    e.p[0] = deletedMark;
    bool ok = volume.writeEntry(directory, index);
    for (std::size_t i = longNamed ? index : 0; i-- > 0;) {
        DirectoryEntry part = directory.entry(i);
        if (!part.inUse() || !part.longName() || part.p[13] != checksum) break;
        const bool lastPart = (part.p[0] & 0x40) != 0;
        part.p[0] = deletedMark;
        ok = volume.writeEntry(directory, i) && ok;
        if (lastPart) break;
    }
    return ok;
}

}  // namespace

DosResult<FileHandle> createFile(const std::string& pathText, std::uint8_t attributes) {
    DosResult<DosPath> path = resolvePath(pathText, false);
    if (!path) return path.error();
    if (!path->leaf || (attributes & (attrVolumeLabel | attrDirectory))) return DosError::accessDenied;
    VolumeSession session;
    if (DosResult<void> opened = session.open(path->drive, true); !opened) return opened.error();
    Volume& volume = session.volume();
    DosResult<std::uint32_t> cluster = locateDirectory(volume, path->directory);
    if (!cluster) return cluster.error();
    FoundEntry found;
    found.directory = volume.directory(*cluster);
    if (found.directory == nullptr) return DosError::pathNotFound;
    const DosTimestamp now = dosTimestamp(std::time(nullptr));
    if (const std::optional<std::size_t> existing = findEntry(*found.directory, *path->leaf)) {
        found.index = *existing;
        DirectoryEntry e = found.directory->entry(found.index);
        if (e.attributes() & (attrReadOnly | attrDirectory)) return DosError::accessDenied;
        // Truncation: the entry lets go of its chain before the chain is freed.
        const std::uint32_t oldChain = e.startCluster(volume.layout().fat32());
        e.setStartCluster(0, volume.layout().fat32());
        e.setFileSize(0);
        e.setAttributes(static_cast<std::uint8_t>(attributes | attrArchive));
        e.setTimestamp(now.time, now.date);
        if (!volume.writeEntry(*found.directory, found.index)) return DosError::accessDenied;
        volume.freeChain(oldChain);
        if (!volume.flushFat()) return DosError::accessDenied;
    } else {
        const std::optional<std::size_t> slot = freeSlot(volume, *found.directory);
        if (!slot) return DosError::accessDenied;  // a full root, or no cluster to grow by
        found.index = *slot;
        DirectoryEntry e = found.directory->entry(found.index);
        std::memset(e.p, 0, entrySize);
        std::copy(path->leaf->begin(), path->leaf->end(), e.p);
        e.setAttributes(static_cast<std::uint8_t>(attributes | attrArchive));
        e.setTimestamp(now.time, now.date);
        if (!volume.writeEntry(*found.directory, found.index)) return DosError::accessDenied;
    }
    return newHandle(openFileFor(path->drive, volume, found, 2));
}

DosResult<ErasedFilesTaken> erasedFilesTaken(const std::string& pathText, std::uint32_t size) {
    DosResult<DosPath> path = resolvePath(pathText, false);
    if (!path) return path.error();
    if (!path->leaf) return DosError::accessDenied;
    VolumeSession session;
    if (DosResult<void> opened = session.open(path->drive, false); !opened) return opened.error();
    Volume& volume = session.volume();
    DosResult<std::uint32_t> cluster = locateDirectory(volume, path->directory);
    if (!cluster) return cluster.error();
    DirectoryImage* directory = volume.directory(*cluster);
    if (directory == nullptr) return DosError::pathNotFound;
    const VolumeLayout& v = volume.layout();
    std::uint64_t wanted = (std::uint64_t{size} + v.bytesPerCluster() - 1) / v.bytesPerCluster();
    std::uint64_t own = 0;  // the clusters a file of that name lets go of
    ErasedFilesTaken taken;
    if (const std::optional<std::size_t> existing = findEntry(*directory, *path->leaf)) {
        own = volume.chain(directory->entry(*existing).startCluster(volume.layout().fat32())).size();
    } else if (directory->end() == directory->entryCount()) {
        // freeSlot's order: a subdirectory grows by a cluster while it may.
        const bool grows =
            *cluster != 0 && directory->sectors.size() * v.bytesPerSector + v.bytesPerCluster() <= maxDirectoryBytes;
        if (grows)
            ++wanted;
        else
            taken.slot = erasedSlot(*directory).has_value();
    }
    if (wanted > own) {
        const auto needed = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted - own, v.clusterCount));
        const std::uint32_t spared = volume.unclaimedFreeClusters(needed);
        taken.clusters = spared < needed && volume.freeClusterCount() > spared;
    }
    return taken;
}

DosResult<FileHandle> openFile(const std::string& pathText, std::uint8_t mode) {
    if ((mode & 7) > 2) return DosError::invalidAccess;
    VolumeSession session;
    DosResult<FoundEntry> found = openEntry(session, pathText, false);
    if (!found) return found.error();
    const DirectoryEntry e = found->directory->entry(found->index);
    if (e.attributes() & attrDirectory) return DosError::accessDenied;
    if ((e.attributes() & attrReadOnly) && (mode & 7) != 0) return DosError::accessDenied;
    if ((mode & 7) != 0 && !dosState().devices[found->drive.index()]->writable()) {
        adviseReadOnly(found->drive);
        return DosError::accessDenied;
    }
    return newHandle(openFileFor(found->drive, session.volume(), *found, static_cast<std::uint8_t>(mode & 7)));
}

DosResult<std::uint16_t> readFile(FileHandle handle, std::span<std::uint8_t> buffer) {
    DosResult<OpenFile*> file = handleFile(handle);
    if (!file) return file.error();
    OpenFile& f = **file;
    if (f.mode == 1) return DosError::accessDenied;
    VolumeSession session;
    if (DosResult<void> opened = session.open(f.drive, false); !opened) return opened.error();
    Volume& volume = session.volume();
    const std::uint32_t bpc = volume.layout().bytesPerCluster();
    const std::size_t wanted = std::min<std::size_t>(buffer.size(), 0xFFFF);
    const std::uint32_t end =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(f.size, std::uint64_t{f.position} + wanted));
    if (f.position >= end) return std::uint16_t{0};
    // (Reading changes no FAT entry: the chain walked last stays.)
    const std::vector<std::uint32_t>& clusters = volume.walkedChain(f.firstCluster);
    std::uint32_t done = 0;
    while (f.position + done < end) {
        const std::uint32_t at = f.position + done;
        const std::size_t c = at / bpc;
        if (c >= clusters.size()) break;  // the chain is shorter than the size says
        const std::uint32_t inCluster = at % bpc;
        // Clusters that follow one another on the volume are read at once.
        std::size_t to = c;
        while (to + 1 < clusters.size() && clusters[to + 1] == clusters[to] + 1 &&
               (to + 1 - c) * bpc - inCluster < end - at)
            ++to;
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::uint64_t>((to + 1 - c) * bpc - inCluster, end - at));
        const std::uint64_t offset =
            std::uint64_t{volume.layout().clusterSector(clusters[c])} * volume.layout().bytesPerSector + inCluster;
        if (!volume.readBytes(offset, buffer.subspan(done, piece))) return DosError::generalFailure;
        done += piece;
    }
    f.position += done;
    return static_cast<std::uint16_t>(done);
}

namespace {

// True when the growth the run's memory held for `f` is gone with the volume
// it was held in (a write failed, so the volume was read afresh): the file
// is then again what its entry on the disk says, so that neither a later
// write nor the close names clusters the FAT on the disk shows free.
bool growthLost(Volume& volume, OpenFile& f) {
    if (f.growthVolume == 0 || f.growthVolume == volume.serial()) return false;
    f.growthVolume = 0;
    std::uint8_t bytes[entrySize];
    if (volume.readBytes(entryAt(volume, f), bytes)) {
        const DirectoryEntry onDisk{bytes};
        f.firstCluster = onDisk.startCluster(volume.layout().fat32());
        f.size = onDisk.fileSize();
    } else {
        f.firstCluster = 0;
        f.size = 0;
    }
    return true;
}

}  // namespace

DosResult<std::uint16_t> writeFile(FileHandle handle, std::span<const std::uint8_t> data) {
    DosResult<OpenFile*> file = handleFile(handle);
    if (!file) return file.error();
    OpenFile& f = **file;
    if (f.mode == 0) return DosError::accessDenied;
    // A write that grows the file in the run's memory is itself held back:
    // what an earlier write of this file holds stays in memory with it.
    VolumeSession session;
    if (DosResult<void> opened = session.open(f.drive, true, true, !data.empty()); !opened) return opened.error();
    Volume& volume = session.volume();
    if (growthLost(volume, f)) return DosError::accessDenied;
    const VolumeLayout& v = volume.layout();
    const std::uint32_t bpc = v.bytesPerCluster();
    std::vector<std::uint32_t>& clusters = f.writeChain;
    clusters = volume.walkedChain(f.firstCluster);
    // In the run's session a file's growth stays in memory until it is
    // closed: then the FAT, then the entry (see holdFatForFile). The data
    // goes to clusters the FAT on the device still shows free.
    const bool hold = session.heldForRun() && !data.empty();
    if (hold)
        volume.holdFatForFile();
    else
        volume.releaseFatHold();

    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), 0xFFFF));
    const std::uint64_t wantedEnd = std::uint64_t{f.position} + count;
    if (wantedEnd > 0xFFFFFFFFull) return DosError::accessDenied;

    // A write whose position the disk cannot reach (for a write of nothing,
    // the position itself; otherwise its first byte) moves nothing and
    // leaves the file as it was. That is known before any cluster is taken,
    // so no free cluster is cleared for nothing: what deleted files left
    // there stays recoverable.
    const std::size_t had = clusters.size();
    const std::uint32_t oldFirst = f.firstCluster;
    const std::size_t reach = data.empty() ? (std::size_t{f.position} + bpc - 1) / bpc : f.position / bpc + 1;
    if (reach > had && !volume.hasFreeClusters(static_cast<std::uint32_t>(reach - had))) return std::uint16_t{0};

    // First stage: the chain is made long enough to reach the end of the
    // write (for a write of nothing, the position), and reaches every FAT
    // copy before the entry or any data refers to its new clusters. When the
    // position lies past the size, the new clusters are cleared: the gap
    // reads as zeros, not as what the disk held before.
    const bool gap = f.position > f.size;
    const std::size_t needed = static_cast<std::size_t>((wantedEnd + bpc - 1) / bpc);
    while (clusters.size() < needed) {
        const std::uint32_t near = clusters.empty() ? 2 : clusters.back() + 1;
        const std::uint32_t k = volume.allocateCluster(near, gap);
        if (k == 0) break;  // the disk is full: what fits is written
        if (clusters.empty())
            f.firstCluster = k;
        else
            volume.setFatLink(clusters.back(), k);
        clusters.push_back(k);
    }
    if (hold && clusters.size() > had && f.growthVolume == 0) {
        f.growthVolume = volume.serial();
        f.grownFrom = had;
    }
    // Short of the position only when a cluster could not be cleared: the
    // clusters taken stay free, as the FAT on disk still has them.
    if (clusters.size() < reach) {
        f.firstCluster = oldFirst;
        return DosError::generalFailure;
    }
    const std::uint64_t capacity = std::uint64_t{clusters.size()} * bpc;
    if (clusters.size() > had && !volume.flushFat()) {
        // The new clusters may or may not have reached the FAT (or some of
        // its copies): the handle keeps the chain it had, and the FAT is
        // written once more without them, so that no copy keeps a cluster
        // that nothing refers to.
        f.firstCluster = oldFirst;
        cutChain(volume, clusters, had);
        volume.flushFat();
        return DosError::accessDenied;
    }

    if (data.empty()) {
        // A write of nothing sets the size to the position. Clusters beyond
        // it are let go of after the entry no longer covers them.
        const std::size_t keep = (std::size_t{f.position} + bpc - 1) / bpc;
        f.size = f.position;
        f.written = true;
        if (keep == 0)
            f.firstCluster = 0;
        else if (keep < clusters.size())
            volume.setFatLink(clusters[keep - 1], volume.codec().endMark());
        if (!updateEntry(volume, f, [&](DirectoryEntry e) {
                e.setStartCluster(f.firstCluster, volume.layout().fat32());
                e.setFileSize(f.size);
            }))
            return DosError::accessDenied;
        if (keep < clusters.size()) {
            for (std::size_t i = keep; i < clusters.size(); ++i) volume.setFatLink(clusters[i], 0);
            if (!volume.flushFat()) return DosError::accessDenied;
        }
        return std::uint16_t{0};
    }

    const std::uint32_t end = static_cast<std::uint32_t>(std::min(wantedEnd, capacity));
    const std::uint32_t oldPosition = f.position;
    const std::uint32_t oldSize = f.size;
    // Second stage: the data.
    std::uint32_t done = 0;
    while (f.position + done < end) {
        const std::uint32_t at = f.position + done;
        const std::uint32_t inCluster = at % bpc;
        const std::uint32_t piece = std::min(bpc - inCluster, end - at);
        const std::uint64_t offset = std::uint64_t{v.clusterSector(clusters[at / bpc])} * v.bytesPerSector + inCluster;
        // In the session the data waits in memory: joined to what came
        // before it in a cluster this growth took (free on the disk), as
        // whole sectors over what the file had.
        const std::span<const std::uint8_t> part = data.subspan(done, piece);
        const bool fresh = f.growthVolume != 0 && at / bpc >= f.grownFrom;
        if (!(fresh ? volume.writeFileData(offset, part) : volume.writeFileOver(offset, part))) break;
        done += piece;
    }
    f.position += done;
    f.size = std::max(f.size, f.position);
    f.written = true;
    // Third stage: the entry holds the chain and the size written so far
    // (in the session: when the file is closed).
    // When the entry cannot be written, the clusters taken for this write
    // are let go of again, so that none is left lost in the FAT.
    if (!hold && !updateEntry(volume, f, [&](DirectoryEntry e) {
            e.setStartCluster(f.firstCluster, volume.layout().fat32());
            e.setFileSize(f.size);
        })) {
        if (clusters.size() > had) {
            cutChain(volume, clusters, had);
            f.firstCluster = oldFirst;
            f.position = oldPosition;
            f.size = oldSize;
            volume.flushFat();
        }
        return DosError::accessDenied;
    }
    return static_cast<std::uint16_t>(done);
}

DosResult<std::uint32_t> seekFile(FileHandle handle, std::uint32_t offset, std::uint8_t origin) {
    DosResult<OpenFile*> file = handleFile(handle);
    if (!file) return file.error();
    OpenFile& f = **file;
    std::uint32_t base = 0;
    if (origin == 1)
        base = f.position;
    else if (origin == 2)
        base = f.size;
    else if (origin != 0)
        return DosError::invalidFunction;
    f.position = base + offset;  // wraps as the 32-bit CX:DX sum does on DOS
    return f.position;
}

namespace {

// After the growth of a file could not reach the disk whole (a FAT copy or
// its entry failed to be written), the clusters it grew by are let go of
// again, and every FAT copy is written once more without them: the chain
// then ends where the entry on the disk says the file ends, so that neither
// a lost cluster nor two differing copies are left behind, and deleting
// the file afterwards frees all it has.
void letGrowthGo(Volume& volume, const OpenFile& f) {
    std::uint8_t bytes[entrySize];
    if (!volume.readBytes(entryAt(volume, f), bytes)) return;
    const DirectoryEntry onDisk{bytes};
    const std::uint32_t bpc = volume.layout().bytesPerCluster();
    const std::size_t keep = onDisk.startCluster(volume.layout().fat32()) == f.firstCluster
                                 ? (std::size_t{onDisk.fileSize()} + bpc - 1) / bpc
                                 : 0;
    const std::vector<std::uint32_t> clusters = volume.chain(f.firstCluster);
    if (clusters.size() <= keep) return;
    cutChain(volume, clusters, keep);
    volume.flushFat();
}

}  // namespace

DosResult<void> closeFile(FileHandle handle) {
    DosResult<OpenFile*> file = handleFile(handle);
    if (!file) return file.error();
    OpenFile f = **file;
    (*file)->inUse = false;
    if (!f.written) return {};
    // Opened as a held-back change, so that what the run holds is written
    // back here, where a failure can still be undone.
    VolumeSession session;
    if (DosResult<void> opened = session.open(f.drive, true, true, true); !opened) return opened.error();
    if (growthLost(session.volume(), f)) return DosError::accessDenied;
    // The chain the file grew by reaches every FAT copy before the entry
    // names it.
    if (!session.volume().writeBack() || !session.volume().flushFat()) {
        letGrowthGo(session.volume(), f);
        return DosError::accessDenied;
    }
    const DosTimestamp now = dosTimestamp(std::time(nullptr));
    if (!updateEntry(session.volume(), f, [&](DirectoryEntry e) {
            e.setStartCluster(f.firstCluster, session.volume().layout().fat32());
            e.setFileSize(f.size);
            e.setTimestamp(now.time, now.date);
            e.setAttributes(static_cast<std::uint8_t>(e.attributes() | attrArchive));
        })) {
        letGrowthGo(session.volume(), f);
        return DosError::accessDenied;
    }
    // A closed file is on the medium before anything written after it:
    // what follows may rely on it (quenz's erase on its table), and a
    // failure is still the close's.
    if (!session.volume().barrier()) return DosError::accessDenied;
    return {};
}

DosResult<std::uint8_t> getAttributes(const std::string& pathText) {
    VolumeSession session;
    DosResult<FoundEntry> found = openEntry(session, pathText, false);
    if (!found) return found.error();
    return found->directory->entry(found->index).attributes();
}

DosResult<void> setAttributes(const std::string& pathText, std::uint8_t attributes) {
    if (attributes & (attrVolumeLabel | attrDirectory)) return DosError::accessDenied;
    VolumeSession session;
    DosResult<FoundEntry> found = openEntry(session, pathText, true);
    if (!found) return found.error();
    DirectoryEntry e = found->directory->entry(found->index);
    e.setAttributes(static_cast<std::uint8_t>((e.attributes() & attrDirectory) | (attributes & 0x27)));
    if (!session.volume().writeEntry(*found->directory, found->index)) return DosError::accessDenied;
    return {};
}

namespace {

// The file at `found` is deleted, unless it is read-only or a directory.
DosResult<void> deleteEntry(VolumeSession& session, bool buffer, const FoundEntry& found) {
    Volume& volume = session.volume();
    DirectoryEntry e = found.directory->entry(found.index);
    if (e.attributes() & (attrReadOnly | attrDirectory)) return DosError::accessDenied;
    // In a session that buffers deletions the deletion waits in memory, as
    // in DOS's buffers, for diskReset() or the next other change; it is
    // written back in the same order, entries before chains.
    if (buffer && session.heldForRun()) volume.startBuffering();
    // The entry is marked deleted before its chain is freed: an interruption
    // leaves lost clusters, never a live entry over free ones. The start
    // cluster, size and times stay in the entry for recovery.
    const std::uint32_t start = e.startCluster(volume.layout().fat32());
    if (!markDeleted(volume, *found.directory, found.index)) return DosError::accessDenied;
    volume.freeChain(start);
    if (!volume.flushFat()) return DosError::accessDenied;
    return {};
}

}  // namespace

DosResult<void> deleteFile(const std::string& pathText) {
    VolumeSession session;
    const bool buffer = dosState().bufferDeletions;
    DosResult<FoundEntry> found = openEntry(session, pathText, true, buffer);
    if (!found) return found.error();
    return deleteEntry(session, buffer, *found);
}

DosResult<void> deleteFound(const SearchRecord& record) {
    const DosResult<Drive> drive = searchDrive(record);
    if (!drive) return drive.error();
    VolumeSession session;
    const bool buffer = dosState().bufferDeletions;
    if (DosResult<void> opened = session.open(*drive, true, true, buffer); !opened) return opened.error();
    DosResult<FoundEntry> found = foundEntry(session.volume(), record);
    if (!found) return found.error();
    return deleteEntry(session, buffer, *found);
}

}  // namespace dos
