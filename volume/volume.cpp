// SPDX-License-Identifier: MIT
#include "volume/volume.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

namespace dos {

// ---- Directory images ----------------------------------------------------------

std::size_t DirectoryImage::end() {
    if (!endKnown_) findEnd();
    return end_;
}

void DirectoryImage::findEnd() {
    endKnown_ = true;
    end_ = 0;
    while (end_ < entryCount() && !entry(end_).neverUsed()) ++end_;
}

DirectoryImage::NameKey DirectoryImage::keyOf(const std::uint8_t* name11) {
    NameKey k;
    for (int i = 0; i < 8; ++i) k.low |= std::uint64_t{name11[i]} << (8 * i);
    k.high = static_cast<std::uint32_t>(name11[8] | (name11[9] << 8) | (name11[10] << 16));
    return k;
}

std::size_t DirectoryImage::firstNamed(const std::uint8_t* name11, std::size_t from) {
    if (!indexed_) buildIndex();
    const auto found = firstByName_.find(keyOf(name11));
    if (found == firstByName_.end()) return npos;
    std::uint32_t i = found->second;
    while (i != noLink && i < from) i = nextSame_[i];
    return i == noLink ? npos : i;
}

std::size_t DirectoryImage::nextNamed(std::size_t index) const {
    const std::uint32_t next = nextSame_[index];
    return next == noLink ? npos : next;
}

void DirectoryImage::buildIndex() {
    indexed_ = true;
    findEnd();
    firstByName_.clear();
    firstByName_.reserve(end_);
    isIndexed_.assign(entryCount(), 0);
    indexedKey_.assign(entryCount(), NameKey{});
    nextSame_.assign(entryCount(), noLink);
    for (std::size_t i = 0; i < end_; ++i) indexEntry(i);
}

void DirectoryImage::indexEntry(std::size_t index) {
    DirectoryEntry e = entry(index);
    if (!e.inUse() || e.longName()) return;
    const NameKey key = keyOf(e.p);
    const auto i = static_cast<std::uint32_t>(index);
    isIndexed_[index] = 1;
    indexedKey_[index] = key;
    const auto [head, fresh] = firstByName_.try_emplace(key, i);
    if (fresh) {
        nextSame_[index] = noLink;
        return;
    }
    if (i < head->second) {
        nextSame_[index] = head->second;
        head->second = i;
        return;
    }
    std::uint32_t before = head->second;
    while (nextSame_[before] != noLink && nextSame_[before] < i) before = nextSame_[before];
    nextSame_[index] = nextSame_[before];
    nextSame_[before] = i;
}

void DirectoryImage::unindexEntry(std::size_t index) {
    if (!isIndexed_[index]) return;
    isIndexed_[index] = 0;
    const auto head = firstByName_.find(indexedKey_[index]);
    if (head == firstByName_.end()) return;
    const auto i = static_cast<std::uint32_t>(index);
    if (head->second == i) {
        if (nextSame_[index] == noLink)
            firstByName_.erase(head);
        else
            head->second = nextSame_[index];
        return;
    }
    std::uint32_t before = head->second;
    while (before != noLink && nextSame_[before] != i) before = nextSame_[before];
    if (before != noLink) nextSame_[before] = nextSame_[index];
}

void DirectoryImage::noteChanged(std::size_t index) {
    if (!endKnown_) return;  // nothing worked out yet
    if (indexed_ && isIndexed_.size() < entryCount()) {
        isIndexed_.resize(entryCount(), 0);
        indexedKey_.resize(entryCount());
        nextSame_.resize(entryCount(), noLink);
    }
    if (index > end_) return;  // beyond the end: not looked at
    if (entry(index).neverUsed()) {
        // The directory now ends earlier (every entry before this one is
        // in use or deleted, or the end would lie there already).
        if (index < end_) {
            if (indexed_)
                buildIndex();
            else
                end_ = index;
        }
        return;
    }
    if (indexed_) {
        unindexEntry(index);
        indexEntry(index);
    }
    if (index == end_)
        while (end_ < entryCount() && !entry(end_).neverUsed()) {
            if (indexed_ && end_ != index) indexEntry(end_);
            ++end_;
        }
}

// ---- Volume -------------------------------------------------------------------

namespace {
std::uint64_t nextVolumeSerial = 1;
}  // namespace

Volume::Volume(BlockDevice& device, const VolumeLayout& layout)
    : device_(device),
      serial_(nextVolumeSerial++),
      layout_(layout),
      codec_(FatCodec::forClusters(layout.clusterCount)),
      heldSectors_(layout.bytesPerSector) {}

std::unique_ptr<Volume> Volume::mount(BlockDevice& device, std::string& error, bool loadFat) {
    std::vector<std::uint8_t> boot(512);
    if (device.size() < boot.size() || !device.read(0, boot)) {
        error = "cannot read the boot sector (the image is empty or too short)";
        return nullptr;
    }
    VolumeLayout layout;
    if (!decodeBootSector(boot, layout, error)) return nullptr;
    if (device.size() < layout.volumeBytes()) {
        error = "truncated image: the volume needs " + std::to_string(layout.volumeBytes()) + " bytes, only " +
                std::to_string(device.size()) + " are there";
        return nullptr;
    }
    std::unique_ptr<Volume> volume(new Volume(device, layout));
    if (loadFat && !volume->loadFat()) {
        error = "cannot read the FAT";
        return nullptr;
    }
    return volume;
}

bool Volume::loadFat() {
    if (fatLoaded()) return true;
    // A FAT32 copy runs to many MiB, of which a run touches little.
    fat_.open(layout_.sectorsPerFat, layout_.bytesPerSector, codec_.wide());
    const std::uint32_t first =
        fat_.inChunks() ? std::min(fat_.chunkSectors(), layout_.sectorsPerFat) : layout_.sectorsPerFat;
    const bool read = fat_.need(0, first, [&](std::uint32_t s, std::uint32_t n, std::uint8_t* out) {
        return readFromDevice(layout_.fatSector() + s, n, out);
    });
    if (!read) {
        fat_ = FatStore{};
        return false;
    }
    ++fatVersion_;
    dirtyFatSectors_.clear(layout_.sectorsPerFat);
    joins_.clear();
    // Sectors of the first copy read before are served from the FAT now.
    for (std::uint32_t s = 0; s < layout_.sectorsPerFat; ++s) {
        const auto cached = sectors_.find(layout_.fatSector() + s);
        if (cached == sectors_.end()) continue;
        cachedBytes_ -= cached->second.size();
        sectors_.erase(cached);
    }
    return true;
}

bool Volume::readFromDevice(std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
    const std::uint32_t bps = layout_.bytesPerSector;
    // What the device gives back includes the data held for it.
    if (!writeHeldData()) return false;
    return device_.read(std::uint64_t{first} * bps, std::span(out, std::size_t{count} * bps));
}

std::pair<std::uint32_t, std::uint32_t> Volume::sectorsWithDataFrom(std::uint32_t first) const {
    const std::uint32_t total = layout_.totalSectors;
    if (first >= total) return {total, total};
    if (buffered() || !pendingSectors_.empty() || first < layout_.firstDataSector) return {first, total};
    const std::uint64_t bps = layout_.bytesPerSector;
    // The run from the sector that holds the first byte that may be data to
    // the first sector wholly in the hole after it.
    const std::uint64_t data = device_.dataFrom(std::uint64_t{first} * bps);
    const std::uint32_t begin = static_cast<std::uint32_t>(std::min<std::uint64_t>(data / bps, total));
    if (begin >= total) return {total, total};
    const std::uint64_t hole = device_.holeFrom(std::max<std::uint64_t>(data, std::uint64_t{begin} * bps));
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>((hole + bps - 1) / bps, total));
    return {begin, std::max(end, begin + 1)};
}

bool Volume::readSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer, bool keep) {
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint64_t bytes = std::uint64_t{count} * bps;
    if (buffer.size() < bytes || std::uint64_t{first} + count > layout_.totalSectors) return false;
    const std::uint32_t fatFirst = layout_.fatSector();
    const std::uint32_t fatEnd = fatLoaded() ? fatFirst + layout_.sectorsPerFat : fatFirst;
    // Sectors all held in one run (a piece of an open file written before,
    // read back), outside the FAT and with no directory change over them:
    // one copy.
    if (count > 0 && (first >= fatEnd || first + count <= fatFirst)) {
        if (const std::span<const std::uint8_t> held = heldSectors_.from(first);
            held.size() >= bytes && !pendingIn(first, count)) {
            std::memcpy(buffer.data(), held.data(), bytes);
            return true;
        }
    }
    std::uint32_t i = 0;
    while (i < count) {
        const std::uint32_t s = first + i;
        std::uint8_t* out = buffer.data() + std::size_t{i} * bps;
        if (s >= fatFirst && s < fatEnd) {
            const std::uint32_t n = std::min(count - i, fatEnd - s);
            if (!needFat((s - fatFirst) * bps, n * bps)) return false;
            std::memcpy(out, fat_.sector(s - fatFirst), std::size_t{n} * bps);
            i += n;
            continue;
        }
        if (const auto pending = pendingSectors_.find(s); pending != pendingSectors_.end()) {
            std::memcpy(out, pending->second.data(), bps);
            ++i;
            continue;
        }
        if (const std::span<const std::uint8_t> held = heldSectors_.from(s); !held.empty()) {
            std::memcpy(out, held.data(), bps);
            ++i;
            continue;
        }
        if (const auto cached = sectors_.find(s); cached != sectors_.end()) {
            std::memcpy(out, cached->second.data(), bps);
            ++i;
            continue;
        }
        // A run of sectors not held: one read from the device.
        const auto held = [&](std::uint32_t t) {
            return (t >= fatFirst && t < fatEnd) || sectors_.count(t) != 0 || pendingSectors_.count(t) != 0 ||
                   heldSectors_.contains(t);
        };
        std::uint32_t n = 1;
        while (i + n < count && !held(first + i + n)) ++n;
        // A run that ends inside a cluster of the data area reads on, into
        // memory, up to readAheadBytes further and never past the cluster's
        // end or a sector held: who reads a directory or a file sector by
        // sector then reads the device once per few kilobytes, and reads
        // little that is not asked for.
        constexpr std::uint32_t readAheadBytes = 8192;
        std::uint32_t ahead = 0;
        if (keep && i + n == count && s >= layout_.firstDataSector) {
            const std::uint32_t spc = layout_.sectorsPerCluster;
            const std::uint32_t clusterEnd = std::min(
                layout_.firstDataSector + ((s - layout_.firstDataSector) / spc + 1) * spc, layout_.totalSectors);
            const std::uint32_t most = std::max<std::uint32_t>(1, readAheadBytes / bps);
            while (ahead < most && s + n + ahead < clusterEnd && !held(s + n + ahead)) ++ahead;
        }
        std::vector<std::uint8_t> withAhead;
        std::uint8_t* into = out;
        if (ahead > 0) {
            withAhead.resize(std::size_t{n + ahead} * bps);
            into = withAhead.data();
        }
        if (ahead > 0 && !readFromDevice(s, n + ahead, into)) {
            // What lies beyond the request cannot be read (a bad sector):
            // the request alone then.
            ahead = 0;
            into = out;
        }
        if (ahead == 0 && !readFromDevice(s, n, out)) return false;
        if (ahead > 0) std::memcpy(out, into, std::size_t{n} * bps);
        i += n;
        if (!keep) continue;
        const std::uint32_t read = n + ahead;
        if (cachedBytes_ + std::size_t{read} * bps > cacheLimitBytes) {
            sectors_.clear();
            cachedBytes_ = 0;
        }
        for (std::uint32_t j = 0; j < read; ++j)
            sectors_.emplace(s + j,
                             std::vector<std::uint8_t>(into + std::size_t{j} * bps, into + std::size_t{j + 1} * bps));
        cachedBytes_ += std::size_t{read} * bps;
    }
    return true;
}

bool Volume::readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return true;
    const std::uint32_t bps = layout_.bytesPerSector;
    if (offset + buffer.size() > layout_.volumeBytes()) return false;
    const auto first = static_cast<std::uint32_t>(offset / bps);
    const auto last = static_cast<std::uint32_t>((offset + buffer.size() - 1) / bps);
    const std::uint32_t count = last - first + 1;
    if (offset % bps == 0 && buffer.size() == std::size_t{count} * bps) return readSectors(first, count, buffer);
    std::vector<std::uint8_t> whole(std::size_t{count} * bps);
    if (!readSectors(first, count, whole)) return false;
    std::memcpy(buffer.data(), whole.data() + offset % bps, buffer.size());
    return true;
}

bool Volume::writeSectors(std::uint32_t first, std::span<const std::uint8_t> data) {
    if (data.size() % layout_.bytesPerSector != 0) return false;
    const std::uint64_t count = data.size() / layout_.bytesPerSector;
    if (first + count > layout_.totalSectors) return false;
    // Sectors of a FAT copy written straight: the free count is not known
    // until the next barrier.
    const std::uint64_t fatsEnd = layout_.reservedSectors + std::uint64_t{layout_.fatCount} * layout_.sectorsPerFat;
    if (first < fatsEnd && first + count > layout_.reservedSectors && !fsInfoBeforeFatChange()) return false;
    return writeBytes(std::uint64_t{first} * layout_.bytesPerSector, data);
}

bool Volume::writeThrough(std::uint64_t offset, std::span<const std::uint8_t> data, WriteKind kind, bool ordered,
                          const DirectoryImage* keep) {
    // Each check that fails leaves the volume unsettled (read afresh by the
    // next call), so what memory holds of these bytes is let go of too.
    const bool ok = bytesStillAsSeen(offset, data.size()) && writeHeld() && (!ordered || orderBefore(kind)) &&
                    device_.write(offset, data);
    noteDeviceWrite(kind);
    noteOnDevice(offset, data, ok);
    noteWritten(offset, data, ok, keep);
    return ok;
}

bool Volume::writeBytes(std::uint64_t offset, std::span<const std::uint8_t> data) {
    return writeThrough(offset, data, WriteKind::allocation, false, nullptr);
}

bool Volume::writeEntryBytes(std::uint64_t offset, std::span<const std::uint8_t> data, bool namesMore) {
    return writeThrough(offset, data, WriteKind::entries, namesMore, nullptr);
}

bool Volume::writeFileData(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!fatHeld_ || buffering_ || data.size() > heldDataLimit) return writeBytes(offset, data);
    // Sectors held from before reach the device first, so that these
    // bytes, newer, land after them.
    if (overlapsHeldSectors(offset, data.size()) && !writeHeldSectors()) return false;
    const bool follows = !heldData_.empty() && offset == heldAt_ + heldData_.size();
    if (!follows || heldData_.size() + data.size() > heldDataLimit) {
        if (!writeHeldData()) return false;
        heldAt_ = offset;
    }
    heldData_.insert(heldData_.end(), data.begin(), data.end());
    // Memory shows the data from now on.
    noteWritten(offset, data, true, nullptr);
    return true;
}

bool Volume::writeFileOver(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!fatHeld_ || buffering_ || data.size() > heldDataLimit || offset + data.size() > layout_.volumeBytes())
        return writeBytes(offset, data);
    if (data.empty()) return true;
    const std::uint32_t bps = layout_.bytesPerSector;
    // Held growth data there is older: it reaches the device first.
    if (overlapsHeldData(offset, data.size()) && !writeHeldData()) return false;
    const auto first = static_cast<std::uint32_t>(offset / bps);
    const auto last = static_cast<std::uint32_t>((offset + data.size() - 1) / bps);
    if (heldSectors_.bytes() + std::size_t{last - first + 1} * bps > heldDataLimit && !writeHeldSectors()) return false;
    // A sector the write covers in part (the first, the last) keeps the
    // rest of what it holds: read before anything is held, so that a read
    // that fails leaves nothing of the write.
    const auto readIfPartial = [&](std::uint32_t s, std::vector<std::uint8_t>& bytes) {
        const std::uint64_t start = std::uint64_t{s} * bps;
        if ((offset <= start && offset + data.size() >= start + bps) || heldSectors_.contains(s)) return true;
        bytes.resize(bps);
        return readSectors(s, 1, bytes);
    };
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    if (!readIfPartial(first, head) || (last != first && !readIfPartial(last, tail))) return false;
    // Memory shows the data from now on: held sectors are read before those
    // kept from earlier reads (which take the data when it is written). A
    // directory image over these sectors (a damaged FAT) reads them again.
    ++changes_;
    if (mayHoldDirectory(first, last)) {
        for (std::uint32_t s = first; s <= last; ++s) {
            if (directoryOfSector_.find(s) == directoryOfSector_.end()) continue;
            noteWritten(offset, data, true, nullptr);
            break;
        }
    }
    // Sector by sector where a sector is held afresh, otherwise as far as
    // the run held from there reaches, in one copy.
    for (std::uint32_t s = first; s <= last;) {
        std::span<std::uint8_t> held = heldSectors_.from(s);
        if (held.empty()) {
            // (A sector the write covers whole needs nothing from before.)
            std::vector<std::uint8_t> bytes = s == first  ? std::move(head)
                                              : s == last ? std::move(tail)
                                                          : std::vector<std::uint8_t>{};
            bytes.resize(bps);
            held = heldSectors_.hold(s, bytes);
        }
        const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(held.size() / bps), last - s + 1);
        const std::uint64_t runStart = std::uint64_t{s} * bps;
        const std::uint64_t from = std::max(offset, runStart);
        const std::uint64_t to = std::min(offset + data.size(), runStart + std::uint64_t{n} * bps);
        std::memcpy(held.data() + (from - runStart), data.data() + (from - offset), to - from);
        s += n;
    }
    return true;
}

bool Volume::overlapsHeldData(std::uint64_t offset, std::size_t size) const {
    return !heldData_.empty() && offset < heldAt_ + heldData_.size() && heldAt_ < offset + size;
}

void Volume::noteDirectorySector(std::uint32_t sector, std::uint32_t cluster) {
    directoryOfSector_.emplace(sector, cluster);
    if (sector < layout_.firstDataSector) return;
    const std::uint32_t k = (sector - layout_.firstDataSector) / layout_.sectorsPerCluster;
    directoryClusters_.insert(k);
}

bool Volume::mayHoldDirectory(std::uint32_t first, std::uint32_t last) const {
    if (directoryOfSector_.empty()) return false;
    if (first < layout_.firstDataSector) return true;
    const std::uint32_t spc = layout_.sectorsPerCluster;
    for (std::uint32_t k = (first - layout_.firstDataSector) / spc; k <= (last - layout_.firstDataSector) / spc; ++k)
        if (directoryClusters_.count(k) != 0) return true;
    return false;
}

bool Volume::pendingIn(std::uint32_t first, std::uint32_t count) const {
    if (pendingSectors_.empty()) return false;
    const auto pending = pendingSectors_.lower_bound(first);
    return pending != pendingSectors_.end() && pending->first - first < count;
}

bool Volume::overlapsHeldSectors(std::uint64_t offset, std::size_t size) const {
    if (heldSectors_.empty() || size == 0) return false;
    const std::uint32_t bps = layout_.bytesPerSector;
    const auto first = static_cast<std::uint32_t>(offset / bps);
    const auto last = static_cast<std::uint64_t>((offset + size - 1) / bps);
    return heldSectors_.overlaps(first, last);
}

bool Volume::deviceStillWhole() {
    if (!device_.cutShort()) return true;
    changedByOther_ = true;
    writeFailed_ = true;
    return false;
}

bool Volume::heldSectorsStillAsSeen() {
    const std::uint32_t bps = layout_.bytesPerSector;
    return heldSectors_.forEachRun([&](std::uint32_t first, std::span<const std::uint8_t> run) {
        return stillAsSeen(first, static_cast<std::uint32_t>(run.size() / bps));
    });
}

bool Volume::writeHeldSectors(bool checked) {
    if (heldSectors_.empty()) return true;
    // All or nothing: nothing is written over sectors another program
    // changed meanwhile.
    if (!checked && (!deviceStillWhole() || !heldSectorsStillAsSeen())) {
        heldSectors_.clear();
        return false;
    }
    const std::uint32_t bps = layout_.bytesPerSector;
    bool ok = true;
    heldSectors_.forEachRun([&](std::uint32_t first, std::span<const std::uint8_t> run) {
        const std::uint64_t at = std::uint64_t{first} * bps;
        // After a failed write nothing more is written: the volume is read
        // afresh, and the write's caller fails.
        const bool written = ok && device_.write(at, run);
        if (ok) {
            noteDeviceWrite(WriteKind::allocation);
            noteOnDevice(at, run, written);
        }
        // Sectors kept from before take what was written; on failure the
        // sectors in memory that show the data are let go of.
        if (written) {
            for (std::uint32_t i = 0; i < run.size() / bps; ++i)
                if (const auto cached = sectors_.find(first + i); cached != sectors_.end())
                    std::memcpy(cached->second.data(), run.data() + std::size_t{i} * bps, bps);
        } else {
            noteWritten(at, run, false, nullptr);
        }
        ok = written;
        return true;
    });
    heldSectors_.clear();
    return ok;
}

bool Volume::writeHeldData() {
    if (heldData_.empty()) return true;
    const bool ok = device_.write(heldAt_, heldData_);
    noteDeviceWrite(WriteKind::allocation);
    noteOnDevice(heldAt_, heldData_, ok);
    // On failure the sectors in memory that show the data are let go of.
    if (!ok) noteWritten(heldAt_, heldData_, false, nullptr);
    heldData_.clear();
    return ok;
}

void Volume::noteWritten(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok, const DirectoryImage* keep,
                         bool keepAll) {
    if (data.empty()) return;
    ++changes_;
    if (!ok) writeFailed_ = true;
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint64_t endByte = offset + data.size();
    const auto firstSector = static_cast<std::uint32_t>(offset / bps);
    const auto lastSector = static_cast<std::uint32_t>((endByte - 1) / bps);
    // The first FAT copy in memory takes what was written over it, so that
    // a later flush never puts old entries back (sectors not read yet are
    // read from the device when needed, with the write on them).
    if (fatLoaded()) {
        const std::uint64_t fatStart = std::uint64_t{layout_.fatSector()} * bps;
        const std::uint64_t fatEnd = fatStart + fat_.size();
        const std::uint64_t from = std::max(offset, fatStart);
        const std::uint64_t to = std::min(endByte, fatEnd);
        if (from < to) {
            const std::uint32_t fatFirst = layout_.fatSector();
            for (auto t = static_cast<std::uint32_t>(from / bps); t <= (to - 1) / bps; ++t) {
                const std::uint32_t f = t - fatFirst;
                if (!fat_.has(f)) {
                    fat_.chunkChanged(f / fat_.chunkSectors());
                    continue;
                }
                fat_.keepSeen(f);
                applyWrite(t, fat_.sector(f), offset, data);
                fat_.sameAgain(f);
            }
            ++fatVersion_;
        }
    }
    for (std::uint32_t s = firstSector; s <= lastSector; ++s) {
        if (const auto cached = sectors_.find(s); cached != sectors_.end()) {
            if (!ok) {
                cachedBytes_ -= cached->second.size();
                sectors_.erase(cached);
            } else {
                applyWrite(s, cached->second.data(), offset, data);
            }
        }
        // Directory images that hold these bytes read them again.
        if (keepAll && ok) continue;
        // Collected first, as dropping changes the map; the image written
        // through (an entry of it) is usually the only one, and stays.
        std::vector<std::uint32_t> owners;
        const auto range = directoryOfSector_.equal_range(s);
        for (auto it = range.first; it != range.second; ++it) {
            const auto d = directories_.find(it->second);
            if (d != directories_.end() && d->second.get() == keep && ok) continue;
            owners.push_back(it->second);
        }
        for (std::uint32_t cluster : owners) {
            // What the image held stays in memory as sectors (with this
            // write on them), so that reading the directory again costs
            // no reading from the device.
            if (ok) keepAsSectors(cluster, offset, data);
            dropDirectory(cluster);
        }
    }
}

void Volume::applyWrite(std::uint32_t sector, std::uint8_t* bytes, std::uint64_t offset,
                        std::span<const std::uint8_t> data) const {
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint64_t sectorStart = std::uint64_t{sector} * bps;
    const std::uint64_t from = std::max(offset, sectorStart);
    const std::uint64_t to = std::min(offset + data.size(), sectorStart + bps);
    if (from < to) std::memcpy(bytes + (from - sectorStart), data.data() + (from - offset), to - from);
}

bool Volume::isOwnImage(const DirectoryImage& directory) const {
    const auto own = directories_.find(directory.cluster);
    return own != directories_.end() && own->second.get() == &directory;
}

void Volume::keepAsSectors(std::uint32_t cluster, std::uint64_t offset, std::span<const std::uint8_t> data) {
    const auto d = directories_.find(cluster);
    if (d == directories_.end()) return;
    const DirectoryImage& image = *d->second;
    const std::uint32_t bps = layout_.bytesPerSector;
    for (std::size_t i = 0; i < image.sectors.size() && (i + 1) * bps <= image.bytes.size(); ++i) {
        const std::uint32_t s = image.sectors[i];
        if (sectors_.count(s) != 0) continue;
        if (cachedBytes_ + bps > cacheLimitBytes) return;
        std::vector<std::uint8_t> bytes(image.bytes.begin() + static_cast<std::ptrdiff_t>(i * bps),
                                        image.bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * bps));
        applyWrite(s, bytes.data(), offset, data);
        sectors_.emplace(s, std::move(bytes));
        cachedBytes_ += bps;
    }
}

void Volume::copyOut(PendingSector& pending) const {
    if (pending.image == nullptr) return;
    const std::uint8_t* from = pending.data();
    pending.bytes.assign(from, from + layout_.bytesPerSector);
    pending.image = nullptr;
}

void Volume::dropDirectory(std::uint32_t cluster) {
    const auto d = directories_.find(cluster);
    if (d == directories_.end()) return;
    ++changes_;
    for (std::uint32_t s : d->second->sectors) {
        if (const auto pending = pendingSectors_.find(s);
            pending != pendingSectors_.end() && pending->second.image == d->second.get())
            copyOut(pending->second);
        const auto range = directoryOfSector_.equal_range(s);
        for (auto it = range.first; it != range.second;) {
            if (it->second == cluster)
                it = directoryOfSector_.erase(it);
            else
                ++it;
        }
    }
    if (lastDirectory_ == d->second.get()) lastDirectory_ = nullptr;
    retired_.push_back(std::move(d->second));
    directories_.erase(d);
}

void Volume::storeLink(std::uint32_t k, std::uint32_t value) {
    const std::uint32_t at = codec_.linkOffset(k);
    // What the device holds there is kept before the first change.
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t first = at / bps;
    const std::uint32_t last = (at + codec_.entryBytes() - 1) / bps;
    fat_.keepSeen(first);
    if (last != first) fat_.keepSeen(last);
    FatTable(std::span(fat_.data(), fat_.size()), codec_).set(k, value);
    dirtyFatSectors_.noteSectors(first, last);
}

void Volume::noteFatChanged() {
    ++fatVersion_;
    fatDirty_ = true;
}

void Volume::setFatLink(std::uint32_t k, std::uint32_t value) {
    if (!layout_.isCluster(k)) return;
    const std::uint32_t at = codec_.linkOffset(k);
    if (!fat_.hasBytes(at, codec_.entryBytes()) && !needFat(at, codec_.entryBytes())) return;
    if (value == 0) fatFrees_ = true;
    if (layout_.isCluster(value) && linkOnDevice(k) != 0) joins_.try_emplace(k, fatLink(k));
    if (value != 0 && fatLink(k) == 0) highestTaken_ = std::max(highestTaken_, k);
    storeLink(k, value);
    noteFatChanged();
}

void Volume::freeLinks(const std::vector<std::uint32_t>& clusters) {
    bool freed = false;
    for (const std::uint32_t k : clusters) {
        if (!layout_.isCluster(k)) continue;
        const std::uint32_t at = codec_.linkOffset(k);
        if (!fat_.hasBytes(at, codec_.entryBytes()) && !needFat(at, codec_.entryBytes())) continue;
        storeLink(k, 0);
        freed = true;
    }
    if (!freed) return;
    fatFrees_ = true;
    noteFatChanged();
}

void Volume::setReservedLink(std::uint32_t k, std::uint32_t value) {
    if (k >= 2 || !fatLoaded()) return;
    if (!needFat(codec_.linkOffset(k), codec_.entryBytes())) return;
    storeLink(k, value);
    noteFatChanged();
}

std::uint32_t Volume::linkOnDevice(std::uint32_t k) const {
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t at = codec_.linkOffset(k);
    std::uint8_t bytes[4] = {};
    for (std::uint32_t i = 0; i < codec_.entryBytes(); ++i) {
        const std::uint32_t s = (at + i) / bps;
        if (!fat_.seenKnown(s)) return codec_.endMark();
        bytes[i] = fat_.seen(s)[(at + i) % bps];
    }
    return FatView(std::span<const std::uint8_t>(bytes, codec_.entryBytes()), codec_, at).get(k);
}

bool Volume::flushFat() {
    if (buffering_ || fatHeld_) return true;
    return writeFatSectors();
}

bool Volume::writeFatSectors(bool checked) {
    if (!fatDirty_) return true;
    // Nothing decided from a FAT that could not be read is written.
    if (fatUnreadable_) return false;
    // Nothing is written over a FAT that another program changed, not
    // even the data it would name (a write-back has looked already).
    if (!checked && !fatStillAsSeen()) return false;
    // The FAT names the clusters of the data held: it comes first.
    if (!writeHeld()) return false;
    if (!orderBefore(fatFrees_ ? WriteKind::fatFrees : WriteKind::allocation)) return false;
    if (!fsInfoBeforeFatChange()) return false;
    const std::uint32_t bps = layout_.bytesPerSector;
    // Each run of changed sectors whole, in one write per copy.
    const auto writeRun = [&](const FatRun& run) {
        const std::span<const std::uint8_t> bytes(fat_.sector(run.fatSector), std::size_t{run.count} * bps);
        // Straight to the device: the first copy is fat_ itself.
        const std::uint64_t at = std::uint64_t{run.sector} * bps;
        const bool written = device_.write(at, bytes);
        noteDeviceWrite(WriteKind::allocation);
        noteOnDevice(at, bytes, written);
        if (run.copy != layout_.activeFat()) noteWritten(at, bytes, written, nullptr);
        if (!written) writeFailed_ = true;
        return written;
    };
    // A link that joins new clusters to a chain's end on the medium lands
    // after the new clusters' own entries, with a flush between: a cut
    // leaves them lost clusters, never a chain that runs into a free one.
    // The first pass writes every changed sector with such a link as it
    // stood before it (unless the link and the clusters it names share one
    // sector, which lands whole), the second the links.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held;  // cluster, its link
    FatTable table(std::span(fat_.data(), fat_.size()), codec_);
    for (const auto& [k, before] : joins_) {
        const std::uint32_t at = codec_.linkOffset(k);
        const std::uint32_t first = at / bps;
        const std::uint32_t last = (at + codec_.entryBytes() - 1) / bps;
        if (!dirtyFatSectors_.changed(first) && !dirtyFatSectors_.changed(last)) continue;
        const std::uint32_t link = table.get(k);
        if (!layout_.isCluster(link) || link == before || joinInOneSector(k)) continue;
        fat_.keepSeen(first);
        if (last != first) fat_.keepSeen(last);
        table.set(k, before);
        held.emplace_back(k, link);
    }
    // A sector that is then as the device holds it waits for the second.
    for (const auto& [k, link] : held)
        for (const std::uint32_t s :
             {codec_.linkOffset(k) / bps, (codec_.linkOffset(k) + codec_.entryBytes() - 1) / bps})
            if (fat_.seenKnown(s) && std::memcmp(fat_.sector(s), fat_.seen(s), bps) == 0) dirtyFatSectors_.unnote(s);
    bool ok = dirtyFatSectors_.writeEveryCopy(layout_, layout_.sectorsPerFat, writeRun);
    for (const auto& [k, link] : held) storeLink(k, link);
    if (!held.empty())
        ok = ok && barrier() && dirtyFatSectors_.writeEveryCopy(layout_, layout_.sectorsPerFat, writeRun);
    fatDirty_ = !ok;
    if (ok) {
        fatFrees_ = false;
        joins_.clear();
    }
    return ok;
}

bool Volume::joinInOneSector(std::uint32_t k) const {
    const std::uint32_t bps = layout_.bytesPerSector;
    const auto sectorOf = [&](std::uint32_t c) -> std::optional<std::uint32_t> {
        const std::uint32_t at = codec_.linkOffset(c);
        if (at / bps != (at + codec_.entryBytes() - 1) / bps) return std::nullopt;
        return at / bps;
    };
    const std::optional<std::uint32_t> sector = sectorOf(k);
    if (!sector) return false;
    const FatView fat(std::span<const std::uint8_t>(fat_.data(), fat_.size()), codec_);
    std::uint32_t c = fat.get(k);
    for (std::uint32_t steps = 0; layout_.isCluster(c); ++steps) {
        if (steps >= layout_.clusterCount || sectorOf(c) != sector) return false;
        c = fat.get(c);
    }
    return true;
}

// ---- FSInfo ---------------------------------------------------------------------

namespace {

// The FSInfo sector's signatures and fields.
constexpr std::size_t fsInfoLeadSignature = 0;
constexpr std::size_t fsInfoStructSignature = 484;
constexpr std::size_t fsInfoFreeCount = 488;
constexpr std::size_t fsInfoNextFree = 492;
constexpr std::size_t fsInfoTrailSignature = 508;

bool isFsInfoSector(const std::vector<std::uint8_t>& s) {
    return s.size() >= 512 && load32(s.data() + fsInfoLeadSignature) == 0x41615252 &&
           load32(s.data() + fsInfoStructSignature) == 0x61417272 &&
           load32(s.data() + fsInfoTrailSignature) == 0xAA550000;
}

}  // namespace

bool Volume::writeFsInfo(std::uint32_t freeCount, std::uint32_t nextFree) {
    store32(fsInfo_.data() + fsInfoFreeCount, freeCount);
    store32(fsInfo_.data() + fsInfoNextFree, nextFree);
    const std::uint64_t at = std::uint64_t{layout_.fsInfoSector} * layout_.bytesPerSector;
    const bool written = device_.write(at, fsInfo_);
    noteDeviceWrite(WriteKind::allocation);
    noteOnDevice(at, fsInfo_, written);
    noteWritten(at, fsInfo_, written, nullptr);
    if (!written) writeFailed_ = true;
    return written;
}

bool Volume::fsInfoBeforeFatChange() {
    if (fsInfoUnsettled_ || layout_.fsInfoSector == 0) return true;
    if (fsInfo_.empty()) {
        fsInfo_.resize(layout_.bytesPerSector);
        if (!readFromDevice(layout_.fsInfoSector, 1, fsInfo_.data()) || !isFsInfoSector(fsInfo_)) {
            // No FSInfo sector there after all: nothing is kept in it.
            layout_.fsInfoSector = 0;
            return true;
        }
        hintRead_ = load32(fsInfo_.data() + fsInfoNextFree);
    }
    // Until the FAT has reached the medium the count is not known: another
    // system that finds it so counts for itself.
    if (!writeFsInfo(fsInfoUnknown, load32(fsInfo_.data() + fsInfoNextFree)) || !device_.flush()) {
        writeFailed_ = true;
        return false;
    }
    fsInfoUnsettled_ = true;
    return true;
}

bool Volume::settleFsInfo() {
    if (!fsInfoUnsettled_ || fatDirty_ || writeFailed_ || buffered()) return true;
    // The FAT first, on the medium, then the count that describes it.
    if (!device_.flush()) {
        writeFailed_ = true;
        return false;
    }
    // The hint moves forward only: past what this volume took, never back
    // onto clusters freed meanwhile, which other systems then leave alone
    // for as long as they can.
    // A hint that was not known stays so unless this volume took clusters.
    std::uint32_t hint = hintRead_;
    if (highestTaken_ != 0 && (!layout_.isCluster(hint) || highestTaken_ >= hint)) hint = highestTaken_ + 1;
    if (!layout_.isCluster(hint)) hint = fsInfoUnknown;
    // On the medium before anything else is written: the next change's
    // "unknown" must never land before it. Once written (or tried), the
    // device may hold the exact count: the next change says "unknown" first.
    const bool written = writeFsInfo(freeClusterCount(), hint);
    fsInfoUnsettled_ = false;
    if (!written || !device_.flush()) {
        writeFailed_ = true;
        return false;
    }
    return true;
}

void Volume::noteOnDevice(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok) {
    if (data.empty()) return;
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint64_t endByte = offset + data.size();
    if (fatLoaded()) {
        const std::uint64_t fatStart = std::uint64_t{layout_.fatSector()} * bps;
        const std::uint64_t from = std::max(offset, fatStart);
        const std::uint64_t to = std::min(endByte, fatStart + fat_.size());
        const std::uint32_t fatFirst = layout_.fatSector();
        for (auto t = static_cast<std::uint32_t>(from / bps); from < to && t <= (to - 1) / bps; ++t) {
            const std::uint32_t f = t - fatFirst;
            if (!fat_.has(f)) {
                fat_.chunkChanged(f / fat_.chunkSectors());
                continue;
            }
            // The whole sector as memory holds it: nothing to keep.
            const std::uint64_t at = std::uint64_t{t} * bps;
            if (ok && at >= offset && at + bps <= endByte &&
                std::memcmp(data.data() + (at - offset), fat_.sector(f), bps) == 0) {
                fat_.seenIsMemory(f);
                continue;
            }
            applyWrite(t, fat_.seenToChange(f), offset, data);
            // After a failed write the device may hold either: that sector
            // is not compared any more.
            if (!ok) fat_.forgetSeen(f);
        }
    }
    const auto firstSector = static_cast<std::uint32_t>(offset / bps);
    const auto lastSector = static_cast<std::uint32_t>((endByte - 1) / bps);
    for (std::uint32_t s = firstSector; s <= lastSector; ++s) {
        const auto seen = seenSectors_.find(s);
        if (seen == seenSectors_.end()) continue;
        if (ok)
            applyWrite(s, seen->second.data(), offset, data);
        else
            seenSectors_.erase(seen);
    }
}

bool Volume::stillAsSeen(std::uint32_t first, std::uint32_t count) {
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t fatFirst = layout_.fatSector();
    const std::uint32_t fatEnd = fatLoaded() ? fatFirst + layout_.sectorsPerFat : fatFirst;
    // A FAT sector never read was never decided from.
    const auto known = [&](std::uint32_t t) {
        return (t >= fatFirst && t < fatEnd) ? fat_.seenKnown(t - fatFirst) : seenSectors_.count(t) != 0;
    };
    std::vector<std::uint8_t> now;
    for (std::uint32_t i = 0; i < count;) {
        if (!known(first + i)) {
            ++i;
            continue;
        }
        std::uint32_t n = 1;
        while (i + n < count && known(first + i + n)) ++n;
        now.resize(std::size_t{n} * bps);
        if (!device_.read(std::uint64_t{first + i} * bps, now)) return false;
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t t = first + i + j;
            const std::uint8_t* seen =
                t >= fatFirst && t < fatEnd ? fat_.seen(t - fatFirst) : seenSectors_.at(t).data();
            if (std::memcmp(now.data() + std::size_t{j} * bps, seen, bps) != 0) {
                changedByOther_ = true;
                writeFailed_ = true;
                return false;
            }
        }
        i += n;
    }
    return true;
}

bool Volume::fatStillAsSeen() {
    if (!fatDirty_) return true;
    for (std::uint32_t s = 0; s < layout_.sectorsPerFat;) {
        if (!dirtyFatSectors_.changed(s)) {
            ++s;
            continue;
        }
        std::uint32_t n = 1;
        while (s + n < layout_.sectorsPerFat && dirtyFatSectors_.changed(s + n)) ++n;
        if (!stillAsSeen(layout_.fatSector() + s, n)) return false;
        s += n;
    }
    return true;
}

bool Volume::writeBackStillAsSeen() {
    if (!deviceStillWhole()) return false;
    for (auto it = pendingSectors_.begin(); it != pendingSectors_.end();) {
        const std::uint32_t first = it->first;
        std::uint32_t n = 1;
        for (++it; it != pendingSectors_.end() && it->first == first + n; ++it) ++n;
        if (!stillAsSeen(first, n)) return false;
    }
    return heldSectorsStillAsSeen() && fatStillAsSeen();
}

bool Volume::bytesStillAsSeen(std::uint64_t offset, std::size_t size) {
    if (size == 0) return true;
    const std::uint32_t bps = layout_.bytesPerSector;
    const auto first = static_cast<std::uint32_t>(offset / bps);
    const auto last = static_cast<std::uint32_t>((offset + size - 1) / bps);
    return stillAsSeen(first, last - first + 1);
}

bool Volume::orderBefore(WriteKind kind) {
    const bool wait = kind == WriteKind::entries ? unflushedOther_ : kind == WriteKind::fatFrees && unflushedEntries_;
    return !wait || barrier();
}

void Volume::noteDeviceWrite(WriteKind kind) {
    if (kind == WriteKind::entries)
        unflushedEntries_ = true;
    else
        unflushedOther_ = true;
}

bool Volume::barrier() {
    if (!writeHeld()) return false;
    unflushedEntries_ = false;
    unflushedOther_ = false;
    if (device_.flush()) return settleFsInfo();
    writeFailed_ = true;
    return false;
}

bool Volume::writeBack() {
    if (!buffering_ && !fatHeld_ && heldData_.empty() && heldSectors_.empty()) return true;
    // All or nothing: when another program changed any sector this is to
    // write, nothing is written, and memory is read afresh.
    if (!writeBackStillAsSeen()) {
        writeFailed_ = true;
        return false;
    }
    buffering_ = false;
    fatHeld_ = false;
    const std::uint32_t bps = layout_.bytesPerSector;
    // A file's data before anything that could name its clusters (the held
    // sectors found as seen above).
    bool ok = writeHeld(true);
    // The entries first, neighbouring sectors in one write (up to a buffer
    // of writeBackSectors, used again for every run) ...
    constexpr std::size_t writeBackSectors = 64;
    if (!pendingSectors_.empty()) ok = orderBefore(WriteKind::entries) && ok;
    std::vector<std::uint8_t> run;
    run.reserve(std::min(pendingSectors_.size(), writeBackSectors) * bps);
    for (auto it = pendingSectors_.begin(); it != pendingSectors_.end();) {
        const std::uint32_t first = it->first;
        run.assign(it->second.data(), it->second.data() + bps);
        auto next = std::next(it);
        while (next != pendingSectors_.end() && next->first == first + run.size() / bps &&
               run.size() < writeBackSectors * bps) {
            run.insert(run.end(), next->second.data(), next->second.data() + bps);
            ++next;
        }
        const std::uint64_t at = std::uint64_t{first} * bps;
        const bool written = ok && device_.write(at, run);
        noteDeviceWrite(WriteKind::entries);
        if (ok) noteOnDevice(at, run, written);
        noteWritten(at, run, written, nullptr, true);
        ok = written && ok;
        it = next;
    }
    pendingSectors_.clear();
    lastPending_ = pendingSectors_.end();
    // ... then the chains they let go of, in every copy. Where an entry
    // could not be written, no chain is freed: its file is still live on
    // the disk, and a free chain under it would be given to the next file
    // written. The memory that holds the frees is read afresh.
    if (!ok) {
        writeFailed_ = true;
        return false;
    }
    return writeFatSectors(true);
}

std::uint32_t Volume::freeClusterCount() const { return countFree(std::numeric_limits<std::uint32_t>::max()); }

bool Volume::hasFreeClusters(std::uint32_t wanted) const { return countFree(wanted) >= wanted; }

std::uint32_t Volume::allocateCluster(std::uint32_t near, bool zero) {
    const std::uint32_t count = layout_.clusterCount;
    if (!layout_.isCluster(near)) near = 2;
    // Clusters that no erased entry claims first; what an erased file may
    // still hold is taken only when nothing else is free.
    for (const bool sparing : {true, false}) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t k = 2 + (near - 2 + i) % count;
            if (fatLink(k) != 0) continue;
            if (sparing && claimedByErased(k)) continue;
            if (claimedByEntry(k)) return 0;
            if (allocationGuard_ && !allocationGuard_(k)) return 0;
            if (zero) {
                std::vector<std::uint8_t> clear(layout_.bytesPerCluster(), 0);
                if (!writeSectors(layout_.clusterSector(k), clear)) return 0;
            }
            setFatLink(k, codec_.endMark());
            return k;
        }
    }
    return 0;
}

std::uint32_t Volume::unclaimedFreeClusters(std::uint32_t wanted) {
    std::uint32_t found = 0;
    for (std::uint32_t k = 2; k <= layout_.lastCluster() && found < wanted; ++k)
        if (fatLink(k) == 0 && !claimedByErased(k) && !claimedByEntry(k)) ++found;
    return found;
}

std::vector<std::uint32_t> Volume::readEveryDirectory() {
    std::vector<std::uint32_t> pending{0};
    std::unordered_set<std::uint32_t> seen{0};
    std::vector<std::uint32_t> live;
    while (!pending.empty()) {
        const std::uint32_t cluster = pending.back();
        pending.pop_back();
        DirectoryImage* d = directory(cluster);
        if (d == nullptr) continue;
        live.push_back(cluster);
        for (std::size_t i = 0; i < d->entryCount(); ++i) {
            const DirectoryEntry e = d->entry(i);
            if (e.neverUsed()) break;
            if (!e.inUse() || e.longName() || e.isVolumeLabel() || !e.isDirectory() || e.isDotEntry()) continue;
            const std::uint32_t start = e.startCluster(layout_.fat32());
            if (layout_.isCluster(start) && seen.insert(start).second) pending.push_back(start);
        }
    }
    return live;
}

void Volume::findClaims() {
    // Only the live directories claim: the image of one removed meanwhile
    // (still held) names its own cluster, free now, in its "." entry.
    const std::vector<std::uint32_t> live = readEveryDirectory();
    claimed_.assign(std::size_t{layout_.lastCluster()} + 1, false);
    claimedByErased_.assign(std::size_t{layout_.lastCluster()} + 1, false);
    const std::uint32_t bpc = layout_.bytesPerCluster();
    for (const std::uint32_t cluster : live) {
        DirectoryImage* image = directory(cluster);
        if (image == nullptr) continue;
        for (std::size_t i = 0; i < image->entryCount(); ++i) {
            const DirectoryEntry e = image->entry(i);
            if (e.neverUsed()) break;
            if (e.longName() || e.isVolumeLabel()) continue;
            std::uint32_t c = e.startCluster(layout_.fat32());
            if (e.inUse()) {
                // The chain as far as the FAT holds it together, and the
                // cluster a free link stands in.
                for (std::uint32_t n = 0; layout_.isCluster(c) && !claimed_[c] && n < layout_.clusterCount; ++n) {
                    claimed_[c] = true;
                    c = fatLink(c);
                }
                continue;
            }
            // An erased entry whose first cluster is free: that cluster and
            // the free ones after it that its size needs, as a guess would
            // take them (a folder, of no size, its first cluster).
            if (!layout_.isCluster(c) || fatLink(c) != 0) continue;
            const std::uint64_t wanted = std::max<std::uint64_t>(1, (std::uint64_t{e.fileSize()} + bpc - 1) / bpc);
            for (std::uint64_t taken = 0; c <= layout_.lastCluster() && taken < wanted; ++c) {
                if (fatLink(c) != 0) continue;
                claimedByErased_[c] = true;
                ++taken;
            }
        }
    }
    claimsStale_ = false;
}

bool Volume::claimedByEntry(std::uint32_t k) {
    if (claimsStale_) findClaims();
    return claimed_[k];
}

bool Volume::claimedByErased(std::uint32_t k) {
    if (claimsStale_) findClaims();
    return claimedByErased_[k];
}

std::vector<std::uint32_t> Volume::chain(std::uint32_t first) const { return walkedChain(first); }

const std::vector<std::uint32_t>& Volume::walkedChain(std::uint32_t first) const {
    if (lastChain_.first != first || lastChain_.fatVersion != fatVersion_) {
        walkChain(
            first, layout_.clusterCount, [this](std::uint32_t k) { return fatLink(k); }, walked_, lastChain_.clusters);
        lastChain_.first = first;
        lastChain_.fatVersion = fatVersion_;
    }
    return lastChain_.clusters;
}

void Volume::freeChain(std::uint32_t first) {
    walkChain(
        first, layout_.clusterCount, [this](std::uint32_t k) { return fatLink(k); }, walked_, freeing_);
    freeLinks(freeing_);
}

bool Volume::loadDirectory(std::uint32_t cluster, DirectoryImage& directory) {
    // The volume's own image holds the directory as it stands (a write to
    // any of its sectors from elsewhere drops it): a copy comes from there,
    // so a directory is read from the device once.
    const DirectoryImage* own = this->directory(cluster);
    if (own == nullptr) return false;
    if (own != &directory) {
        directory = DirectoryImage{};
        directory.cluster = cluster;
        directory.bytes = own->bytes;
        directory.sectors = own->sectors;
    }
    return true;
}

bool Volume::readDirectory(std::uint32_t cluster, DirectoryImage& directory) {
    directory = DirectoryImage{};
    directory.cluster = cluster;
    if (cluster == 0 && !layout_.fat32()) {
        for (std::uint32_t s = 0; s < layout_.rootSectors; ++s)
            directory.sectors.push_back(layout_.firstRootSector + s);
    } else {
        // A chain longer than a directory may be (cross-linked into a file,
        // say) is read only as far as that.
        const std::size_t sectorLimit = maxDirectoryBytes / layout_.bytesPerSector;
        for (std::uint32_t k : chain(cluster == 0 ? layout_.rootCluster : cluster)) {
            if (directory.sectors.size() >= sectorLimit) break;
            for (std::uint32_t s = 0; s < layout_.sectorsPerCluster; ++s)
                directory.sectors.push_back(layout_.clusterSector(k) + s);
        }
    }
    const std::uint32_t bps = layout_.bytesPerSector;
    directory.bytes.resize(directory.sectors.size() * bps);
    // Runs of consecutive sectors (a whole cluster, the whole root) are read
    // at once.
    for (std::size_t i = 0; i < directory.sectors.size();) {
        std::size_t n = 1;
        while (i + n < directory.sectors.size() && directory.sectors[i + n] == directory.sectors[i] + n) ++n;
        if (!readSectors(directory.sectors[i], static_cast<std::uint32_t>(n),
                         std::span(directory.bytes).subspan(i * bps, n * bps), false))
            return false;
        i += n;
    }
    // What the device holds there, unless it is a change of ours still held
    // back (the device holds what was seen before it, or was never seen).
    for (std::size_t i = 0; i < directory.sectors.size(); ++i) {
        const std::uint32_t sector = directory.sectors[i];
        if (pendingSectors_.count(sector) != 0 || heldSectors_.contains(sector)) continue;
        const std::uint8_t* bytes = directory.bytes.data() + i * bps;
        seenSectors_[sector].assign(bytes, bytes + bps);
    }
    // The root holds rootEntries entries even when its last sector has room
    // for more; no directory holds more than maxDirectoryEntries.
    const std::size_t entries = cluster == 0 && !layout_.fat32() ? layout_.rootEntries : maxDirectoryEntries;
    if (directory.bytes.size() > entries * entrySize) directory.bytes.resize(entries * entrySize);
    return true;
}

DirectoryImage* Volume::directory(std::uint32_t cluster) {
    // A search and the deletions that follow it ask for one directory over
    // and over.
    if (lastDirectory_ != nullptr && lastDirectory_->cluster == cluster) return lastDirectory_;
    if (const auto found = directories_.find(cluster); found != directories_.end())
        return lastDirectory_ = found->second.get();
    auto image = std::make_unique<DirectoryImage>();
    if (!readDirectory(cluster, *image)) return nullptr;
    for (std::uint32_t s : image->sectors) noteDirectorySector(s, cluster);
    claimsStale_ = true;
    DirectoryImage* d = image.get();
    directories_.emplace(cluster, std::move(image));
    return lastDirectory_ = d;
}

bool Volume::writeEntry(DirectoryImage& directory, std::size_t index) {
    ++changes_;
    const std::size_t offset = index * entrySize;
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t sector = directory.sectors[offset / bps];
    const std::uint64_t at = std::uint64_t{sector} * bps + offset % bps;
    const std::span<const std::uint8_t> bytes = std::span(directory.bytes).subspan(offset, entrySize);
    if (buffering_) {
        // Deletions one after the other mostly change one sector after the
        // other: the last one changed is at hand.
        auto pending = lastPending_ != pendingSectors_.end() && lastPending_->first == sector
                           ? lastPending_
                           : pendingSectors_.find(sector);
        if (pending == pendingSectors_.end()) {
            // The volume's own image of the directory holds the sector as
            // it stands (every other write to it drops the image), with
            // this entry changed already: the sector stays there until it
            // is written back. For any other copy it is read again.
            const std::size_t sectorStart = offset / bps * bps;
            PendingSector sectorBytes;
            if (isOwnImage(directory) && sectorStart + bps <= directory.bytes.size()) {
                sectorBytes.image = &directory;
                sectorBytes.offset = sectorStart;
            } else {
                sectorBytes.bytes.resize(bps);
                if (!readSectors(sector, 1, sectorBytes.bytes)) return false;
            }
            pending = pendingSectors_.emplace(sector, std::move(sectorBytes)).first;
        }
        lastPending_ = pending;
        if (pending->second.image != &directory) {
            copyOut(pending->second);
            std::memcpy(pending->second.bytes.data() + offset % bps, bytes.data(), entrySize);
        }
        directory.noteChanged(index);
        // Another image holding the sector reads it again (from memory).
        noteWritten(at, bytes, true, &directory);
        return true;
    }
    directory.noteChanged(index);
    return writeThrough(at, bytes, WriteKind::entries, true, &directory);
}

bool Volume::growDirectory(DirectoryImage& directory) {
    if (directory.cluster == 0 && !layout_.fat32()) return false;
    ++changes_;
    if (directory.sectors.size() * layout_.bytesPerSector + layout_.bytesPerCluster() > maxDirectoryBytes) return false;
    const std::vector<std::uint32_t> clusters = chain(directory.cluster == 0 ? layout_.rootCluster : directory.cluster);
    if (clusters.empty()) return false;
    const std::uint32_t k = allocateCluster(clusters.back() + 1, true);
    if (k == 0) return false;
    // The new cluster is cleared before it is linked, so the directory never
    // holds stale bytes that would read as entries.
    setFatLink(clusters.back(), k);
    if (!(buffering_ ? flushFat() : writeFatSectors())) return false;
    const bool own = isOwnImage(directory);
    // A copy grows alone: the volume's own image no longer holds the whole
    // directory and is read again when next asked for.
    if (!own) dropDirectory(directory.cluster);
    for (std::uint32_t s = 0; s < layout_.sectorsPerCluster; ++s) {
        directory.sectors.push_back(layout_.clusterSector(k) + s);
        if (own) noteDirectorySector(layout_.clusterSector(k) + s, directory.cluster);
    }
    directory.bytes.resize(directory.bytes.size() + layout_.bytesPerCluster(), 0);
    directory.noteChanged(directory.end());
    return true;
}

}  // namespace dos
