// A mounted FAT12/FAT16 volume: sectors, the FAT (first copy held in memory,
// changes written to every copy) and directories. One Volume lives for one
// service call, under the device's lock, so what it holds is never stale.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dos/block_device.h"
#include "dos/boot_sector.h"
#include "dos/directory_entry.h"
#include "dos/fat_codec.h"

namespace dos {

// The most a directory holds. DOS lets a directory grow to 2 MiB (65,536
// entries); the last of those is left unused, so that the position after
// any entry fits the 16-bit search position of findNext, whose largest
// value marks a finished search.
inline constexpr std::size_t maxDirectoryBytes = std::size_t{2} << 20;
inline constexpr std::size_t maxDirectoryEntries = maxDirectoryBytes / entrySize - 1;

// A directory read whole into memory: its entries, and for each sector of
// it the volume sector it came from, so that an entry can be written back.
struct DirectoryImage {
    std::uint32_t cluster = 0;  // first cluster; 0 for the root directory
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sectors;

    std::size_t entryCount() const { return bytes.size() / entrySize; }
    DirectoryEntry entry(std::size_t index) { return DirectoryEntry{bytes.data() + index * entrySize}; }
};

class Volume {
public:
    // Reads and checks the boot sector and (with loadFat) the first FAT
    // copy. Null on failure, with the reason in `error`.
    static std::unique_ptr<Volume> mount(BlockDevice& device, std::string& error, bool loadFat = true);

    const VolumeLayout& layout() const { return layout_; }
    const FatCodec& codec() const { return codec_; }
    BlockDevice& device() { return device_; }

    bool readSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer);
    bool writeSectors(std::uint32_t first, std::span<const std::uint8_t> data);

    // The FAT. setFatEntry changes the copy in memory; flushFat writes every
    // changed FAT sector to every copy.
    std::uint16_t fatEntry(std::uint32_t k) const { return codec_.get(fat_, k); }
    void setFatEntry(std::uint32_t k, std::uint16_t value);
    bool flushFat();
    std::uint32_t freeClusterCount() const;
    // Takes the first free cluster from `near` on (wrapping round), marks it
    // as the end of a chain and, when `zero`, clears its sectors. 0 when the
    // volume is full or the clear fails.
    std::uint32_t allocateCluster(std::uint32_t near, bool zero);
    // The clusters of the chain from `first`, in order. The walk ends at an
    // end mark, at a link that names no cluster of the volume, and at a
    // cluster already walked, so a damaged FAT (a loop) can make it neither
    // run for ever nor name a cluster twice.
    std::vector<std::uint32_t> chain(std::uint32_t first) const;
    // Sets every entry of the chain from `first` to zero.
    void freeChain(std::uint32_t first);

    // Directories. A subdirectory is read along its chain up to
    // maxDirectoryBytes and shows at most maxDirectoryEntries entries.
    bool loadDirectory(std::uint32_t cluster, DirectoryImage& directory);
    bool writeEntry(const DirectoryImage& directory, std::size_t index);
    // Appends one cleared cluster to a subdirectory (the root cannot grow,
    // nor a directory past maxDirectoryBytes).
    bool growDirectory(DirectoryImage& directory);

private:
    Volume(BlockDevice& device, const VolumeLayout& layout);

    BlockDevice& device_;
    VolumeLayout layout_;
    FatCodec codec_;
    std::vector<std::uint8_t> fat_;
    std::vector<bool> dirtyFatSectors_;
};

}  // namespace dos
