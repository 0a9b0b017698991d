// SPDX-License-Identifier: MIT
// The volume's FAT in memory: the copy it uses (the first, or the active
// one where FAT32 mirroring is off), read whole on first need or, for a
// FAT32 copy of many MiB, in chunks of neighbouring sectors where they are
// needed, so that a run reads and holds what it touches and not the whole
// copy; and, for every sector in memory, what the device holds there as
// far as the volume knows it, against which a write checks that no other
// program changed it. That is the sector in memory itself unless the two
// differ (a change not written yet): only then is a copy of the device's
// bytes kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dos {

class FatStore {
public:
    // A FAT of `sectors` sectors of `bytesPerSector` bytes, nothing read yet.
    // With `inChunks` it is read chunk by chunk as needed, else whole at the
    // first need.
    void open(std::uint32_t sectors, std::uint32_t bytesPerSector, bool inChunks);
    bool isOpen() const { return bytes_ != nullptr; }
    bool inChunks() const { return chunkSectors_ < sectors_; }
    std::uint32_t sectors() const { return sectors_; }
    std::size_t size() const { return std::size_t{sectors_} * bytesPerSector_; }
    std::uint32_t chunkSectors() const { return chunkSectors_; }
    std::uint32_t chunkCount() const { return static_cast<std::uint32_t>(chunkRead_.size()); }

    // The whole copy's bytes; only sectors in memory hold what the FAT does.
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t* sector(std::uint32_t s) { return bytes_.get() + std::size_t{s} * bytesPerSector_; }

    bool has(std::uint32_t s) const { return chunkRead_[s / chunkSectors_] != 0; }
    // Whether byte `offset` of the copy is in memory.
    bool hasByte(std::uint32_t offset) const { return chunkRead_[offset >> chunkShift_] != 0; }
    // Whether the `count` bytes from `offset` on are in memory (a count no
    // larger than a chunk, as an entry's bytes).
    bool hasBytes(std::uint32_t offset, std::uint32_t count) const {
        return hasByte(offset) && hasByte(offset + count - 1);
    }
    bool chunkRead(std::uint32_t c) const { return chunkRead_[c] != 0; }
    // Brings sectors first .. first + count - 1 into memory: each run of
    // chunks not read yet by one `read(sector, count, out)` (sectors counted
    // from the start of the copy). False when a read fails.
    template <class Read>
    bool need(std::uint32_t first, std::uint32_t count, Read read);

    // What the device holds in sector `s` (in memory), as far as known.
    const std::uint8_t* seen(std::uint32_t s) const;
    bool seenKnown(std::uint32_t s) const { return has(s) && !unknown_[s]; }
    // Sector `s` in memory is about to change while the device's stays.
    void keepSeen(std::uint32_t s) {
        if (kept_[s] == 0) keepCopy(s);
    }
    // The device's sector `s` as known, to be changed (a write reached it):
    // the sector in memory follows by sameAgain() once it has the write too.
    std::uint8_t* seenToChange(std::uint32_t s);
    // Drops the kept copy of sector `s` when memory holds the same again.
    void sameAgain(std::uint32_t s);
    // After a failed write the device may hold either: not compared any more.
    void forgetSeen(std::uint32_t s) { unknown_[s] = true; }
    // The device holds what memory does in sector `s` (just written from it).
    void seenIsMemory(std::uint32_t s);

    // The free entries counted in a chunk not in memory, while the device's
    // bytes there stay as they were counted; `unknownCount` when not counted.
    static constexpr std::uint32_t unknownCount = 0xFFFFFFFF;
    std::uint32_t chunkFree(std::uint32_t c) const { return chunkFree_[c]; }
    void setChunkFree(std::uint32_t c, std::uint32_t n) { chunkFree_[c] = n; }
    void chunkChanged(std::uint32_t c) { chunkFree_[c] = unknownCount; }

private:
    void keepCopy(std::uint32_t s);

    std::uint32_t sectors_ = 0;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t chunkSectors_ = 1;
    std::uint32_t chunkShift_ = 0;  // a byte's chunk is its offset shifted right by it
    // Allocated, not filled: pages no chunk was read into are never touched.
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::vector<std::uint8_t> chunkRead_;
    std::vector<std::uint32_t> chunkFree_;
    std::vector<bool> unknown_;
    std::vector<std::uint8_t> kept_;  // by sector: seen_ holds a copy (not 0)
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> seen_;
};

template <class Read>
bool FatStore::need(std::uint32_t first, std::uint32_t count, Read read) {
    if (count == 0) return true;
    const std::uint32_t last = (first + count - 1) / chunkSectors_;
    for (std::uint32_t c = first / chunkSectors_; c <= last;) {
        if (chunkRead_[c] != 0) {
            ++c;
            continue;
        }
        std::uint32_t n = 1;
        while (c + n <= last && chunkRead_[c + n] == 0) ++n;
        const std::uint32_t s = c * chunkSectors_;
        const std::uint32_t k = std::min(n * chunkSectors_, sectors_ - s);
        if (!read(s, k, sector(s))) return false;
        for (std::uint32_t i = 0; i < n; ++i) chunkRead_[c + i] = 1;
        c += n;
    }
    return true;
}

}  // namespace dos
