// SPDX-License-Identifier: MIT
#include "volume/fat_store.h"

#include <algorithm>
#include <cstring>

namespace dos {

namespace {

// The bytes read at once where a FAT is read in chunks (a power of two
// larger than any sector).
constexpr std::uint32_t chunkShift = 15;
constexpr std::uint32_t chunkBytes = std::uint32_t{1} << chunkShift;

}  // namespace

void FatStore::open(std::uint32_t sectors, std::uint32_t bytesPerSector, bool inChunks) {
    sectors_ = sectors;
    bytesPerSector_ = bytesPerSector;
    // Chunks are used only when the copy is larger than one: with sectors of 512 bytes a chunk is
    // 64 sectors, so a copy of 64 is read whole and one of 65 in chunks.
    inChunks = inChunks && bytesPerSector <= chunkBytes && sectors > chunkBytes / bytesPerSector;
    chunkSectors_ = inChunks ? chunkBytes / bytesPerSector : std::max<std::uint32_t>(1, sectors);
    // Shifted by 31, an offset gives chunk 0, the one that then stands for the whole copy.
    chunkShift_ = inChunks ? chunkShift : 31;  // no FAT copy reaches 2 GiB
    bytes_.reset(new std::uint8_t[std::max<std::size_t>(1, size())]);
    chunkRead_.assign((sectors + chunkSectors_ - 1) / chunkSectors_, 0);
    chunkFree_.assign(chunkRead_.size(), unknownCount);
    unknown_.assign(sectors, false);
    kept_.assign(sectors, 0);
    seen_.clear();
}

const std::uint8_t* FatStore::seen(std::uint32_t s) const {
    if (kept_[s]) return seen_.at(s).data();
    return bytes_.get() + std::size_t{s} * bytesPerSector_;
}

void FatStore::keepCopy(std::uint32_t s) {
    const std::uint8_t* p = sector(s);
    seen_.insert_or_assign(s, std::vector<std::uint8_t>(p, p + bytesPerSector_));
    kept_[s] = 1;
}

// Makes the kept copy first where there is none, so that the caller's change lands there and not
// in the FAT's own bytes.
std::uint8_t* FatStore::seenToChange(std::uint32_t s) {
    keepSeen(s);
    return seen_.at(s).data();
}

// Compares nothing: the caller must know that both are equal.
void FatStore::seenIsMemory(std::uint32_t s) {
    if (!kept_[s]) return;
    seen_.erase(s);
    kept_[s] = 0;
}

void FatStore::sameAgain(std::uint32_t s) {
    if (!kept_[s]) return;
    const auto kept = seen_.find(s);
    // Still different, so a change waits to be written and the device's bytes stay kept.
    if (std::memcmp(kept->second.data(), sector(s), bytesPerSector_) != 0) return;
    seen_.erase(kept);
    kept_[s] = 0;
}

}  // namespace dos
