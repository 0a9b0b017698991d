/*
 * Gives access to a FAT volume on a block device: mount() decodes the boot sector into the layout
 * that the other methods use to turn sector and cluster numbers into byte positions. FAT changes
 * gather in fat_, with a dirty flag per sector, and reach the disk only when flushFat() runs. Data
 * sectors and directory entries are written straight to the device. So a caller that allocates or
 * frees clusters must flush afterwards; growDirectory() does this itself.
 */
#include "dos/volume.h"

#include <algorithm>

namespace dos {

Volume::Volume(BlockDevice& device, const VolumeLayout& layout)
    : device_(device), layout_(layout), codec_(layout.fat12()) {}

// With loadFat false, fat_ and dirtyFatSectors_ stay empty, so such a volume serves only calls
// that touch no FAT entry; reading the root directory is one.
std::unique_ptr<Volume> Volume::mount(BlockDevice& device, std::string& error, bool loadFat) {
    std::vector<std::uint8_t> boot(512);
    if (device.size() < boot.size() || !device.read(0, boot)) {
        error = "cannot read the boot sector (the image is empty or too short)";
        return nullptr;
    }
    VolumeLayout layout;
    if (!decodeBootSector(boot, layout, error)) return nullptr;
    if (device.size() < layout.volumeBytes()) {
        error = "truncated image: the volume needs " + std::to_string(layout.volumeBytes()) +
                " bytes, only " + std::to_string(device.size()) + " are there";
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<Volume> volume(new Volume(device, layout));
    if (!loadFat) return volume;
    volume->fat_.resize(std::size_t{layout.sectorsPerFat} * layout.bytesPerSector);
    if (!volume->readSectors(layout.reservedSectors, layout.sectorsPerFat, volume->fat_)) {
        error = "cannot read the FAT";
        return nullptr;
    }
    volume->dirtyFatSectors_.assign(layout.sectorsPerFat, false);
    return volume;
}

bool Volume::readSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer) {
    const std::uint64_t bytes = std::uint64_t{count} * layout_.bytesPerSector;
    // The sum is taken in 64 bits, so a large `first` cannot wrap round and pass the check. The
    // buffer may be larger than needed; only its front is filled.
    if (buffer.size() < bytes || std::uint64_t{first} + count > layout_.totalSectors) return false;
    return device_.read(std::uint64_t{first} * layout_.bytesPerSector, buffer.first(bytes));
}

bool Volume::writeSectors(std::uint32_t first, std::span<const std::uint8_t> data) {
    // Only whole sectors are written; the sector count comes from the data's length.
    if (data.size() % layout_.bytesPerSector != 0) return false;
    const std::uint64_t count = data.size() / layout_.bytesPerSector;
    if (first + count > layout_.totalSectors) return false;
    return device_.write(std::uint64_t{first} * layout_.bytesPerSector, data);
}

void Volume::setFatEntry(std::uint32_t k, std::uint16_t value) {
    if (!layout_.isCluster(k)) return;
    codec_.set(fat_, k, value);
    const std::uint32_t offset = codec_.entryOffset(k);
    dirtyFatSectors_[offset / layout_.bytesPerSector] = true;
    // A FAT12 entry can straddle two sectors: with 512-byte sectors, cluster 341 starts at byte
    // 511 and ends in byte 512, so sectors 0 and 1 both become dirty.
    dirtyFatSectors_[(offset + 1) / layout_.bytesPerSector] = true;
}

bool Volume::flushFat() {
    const std::uint32_t bps = layout_.bytesPerSector;
    bool ok = true;
    for (std::uint32_t s = 0; s < layout_.sectorsPerFat; ++s) {
        if (!dirtyFatSectors_[s]) continue;
        const std::span<const std::uint8_t> sector(fat_.data() + std::size_t{s} * bps, bps);
        // The write stands before `&& ok`, so a failure on one copy does not keep the others from
        // being written.
        for (std::uint32_t copy = 0; copy < layout_.fatCount; ++copy)
            ok = writeSectors(layout_.reservedSectors + copy * layout_.sectorsPerFat + s, sector) && ok;
        dirtyFatSectors_[s] = false;
    }
    return ok;
}

std::uint32_t Volume::freeClusterCount() const {
    std::uint32_t free = 0;
    for (std::uint32_t k = 2; k <= layout_.lastCluster(); ++k)
        if (fatEntry(k) == 0) ++free;
    return free;
}

// Changes only the FAT in memory.
std::uint32_t Volume::allocateCluster(std::uint32_t near, bool zero) {
    const std::uint32_t count = layout_.clusterCount;
    if (!layout_.isCluster(near)) near = 2;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Wraps within the data clusters, which start at 2: with 10 clusters and `near` 9, the
        // order is 9, 10, 11, 2, 3 and so on.
        const std::uint32_t k = 2 + (near - 2 + i) % count;
        if (fatEntry(k) != 0) continue;
        if (zero) {
            std::vector<std::uint8_t> clear(layout_.bytesPerCluster(), 0);
            // Clearing comes before marking, so a failed write leaves the cluster free.
            if (!writeSectors(layout_.clusterSector(k), clear)) return 0;
        }
        setFatEntry(k, codec_.endMark());
        return k;
    }
    return 0;
}

std::vector<std::uint32_t> Volume::chain(std::uint32_t first) const {
    std::vector<std::uint32_t> clusters;
    // Indexed by cluster number, hence one element more than the last cluster.
    std::vector<bool> seen(std::size_t{layout_.lastCluster()} + 1, false);
    std::uint32_t k = first;
    while (layout_.isCluster(k) && !seen[k]) {
        seen[k] = true;
        clusters.push_back(k);
        const std::uint16_t next = fatEntry(k);
        if (codec_.isEnd(next)) break;
        k = next;
    }
    return clusters;
}

void Volume::freeChain(std::uint32_t first) {
    // chain() has collected the whole list before the first entry is zeroed; zeroing while walking
    // would lose the link to the next cluster.
    for (std::uint32_t k : chain(first)) setFatEntry(k, 0);
}

bool Volume::loadDirectory(std::uint32_t cluster, DirectoryImage& directory) {
    directory = DirectoryImage{};
    directory.cluster = cluster;
    if (cluster == 0) {
        for (std::uint32_t s = 0; s < layout_.rootSectors; ++s)
            directory.sectors.push_back(layout_.firstRootSector + s);
    } else {
        // A chain longer than a directory may be (cross-linked into a file,
        // say) is read only as far as that.
        const std::size_t sectorLimit = maxDirectoryBytes / layout_.bytesPerSector;
        for (std::uint32_t k : chain(cluster)) {
            if (directory.sectors.size() >= sectorLimit) break;
            for (std::uint32_t s = 0; s < layout_.sectorsPerCluster; ++s)
                directory.sectors.push_back(layout_.clusterSector(k) + s);
        }
    }
    const std::uint32_t bps = layout_.bytesPerSector;
    directory.bytes.resize(directory.sectors.size() * bps);
    for (std::size_t i = 0; i < directory.sectors.size(); ++i)
        if (!readSectors(directory.sectors[i], 1, std::span(directory.bytes).subspan(i * bps, bps))) return false;
    // The root holds rootEntries entries even when its last sector has room
    // for more; no directory holds more than maxDirectoryEntries.
    const std::size_t entries = cluster == 0 ? layout_.rootEntries : maxDirectoryEntries;
    // With 512-byte sectors and 100 root entries, 7 sectors give 3584 bytes, cut here to 3200.
    if (directory.bytes.size() > entries * entrySize) directory.bytes.resize(entries * entrySize);
    return true;
}

// Writes one entry's bytes, not its sector. `index` must be below entryCount(). With 512-byte
// sectors, entry 20 lies at offset 640: byte 128 of sectors[1].
bool Volume::writeEntry(const DirectoryImage& directory, std::size_t index) {
    const std::size_t offset = index * entrySize;
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t sector = directory.sectors[offset / bps];
    return device_.write(std::uint64_t{sector} * bps + offset % bps,
                         std::span(directory.bytes).subspan(offset, entrySize));
}

bool Volume::growDirectory(DirectoryImage& directory) {
    if (directory.cluster == 0) return false;
    if (directory.sectors.size() * layout_.bytesPerSector + layout_.bytesPerCluster() > maxDirectoryBytes) return false;
    const std::vector<std::uint32_t> clusters = chain(directory.cluster);
    if (clusters.empty()) return false;
    // The search starts just after the chain's last cluster, to keep the directory contiguous
    // where possible.
    const std::uint32_t k = allocateCluster(clusters.back() + 1, true);
    if (k == 0) return false;
    // The new cluster is cleared before it is linked, so the directory never
    // holds stale bytes that would read as entries.
    setFatEntry(clusters.back(), static_cast<std::uint16_t>(k));
    if (!flushFat()) return false;
    for (std::uint32_t s = 0; s < layout_.sectorsPerCluster; ++s) directory.sectors.push_back(layout_.clusterSector(k) + s);
    // The resize may move the bytes, so pointers into them must be taken afresh after growing.
    directory.bytes.resize(directory.bytes.size() + layout_.bytesPerCluster(), 0);
    return true;
}

}  // namespace dos
