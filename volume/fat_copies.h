// SPDX-License-Identifier: MIT
// The one writer of FAT copies: which sectors of the first copy hold
// changed entries, and writing those sectors into every copy. The mounted
// volume writes its FAT through it, and so does unquenz, whose sector
// writes reach the volume through the absolute-write service.
//
// The order of the writes is a promise about what an interruption leaves
// (README, "One run, one session"): sector by sector from the start of the
// FAT, each run of neighbouring changed sectors into every copy in turn,
// the first copy first, before the next run. fsck.fat may find the copies
// differing while a run is on its way. The volume writes the links that
// join new clusters to a chain's end on the medium in a second such pass,
// after a flush (Volume::writeFatSectors).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ondisk/boot_sector.h"
#include "ondisk/fat_codec.h"

namespace dos {

// One write of the FAT writer: `count` sectors of FAT copy `copy`, from
// sector `fatSector` of the copy on, which is volume sector `sector`.
struct FatRun {
    std::uint32_t copy = 0;
    std::uint32_t sector = 0;
    std::uint32_t fatSector = 0;
    std::uint32_t count = 0;
};

class ChangedFatSectors {
public:
    explicit ChangedFatSectors(std::uint32_t sectorsPerFat = 0) { clear(sectorsPerFat); }
    // None changed, for a FAT of `sectorsPerFat` sectors.
    void clear(std::uint32_t sectorsPerFat) { changed_.assign(sectorsPerFat, 0); }
    // Cluster k's entry has changed: the sectors its two bytes lie in (one,
    // or two for an entry that crosses a sector's end).
    void noteEntry(const VolumeLayout& layout, const FatCodec& codec, std::uint32_t k) {
        const std::uint32_t offset = codec.linkOffset(k);
        noteSectors(offset / layout.bytesPerSector, (offset + codec.entryBytes() - 1) / layout.bytesPerSector);
    }
    // The same, by the sectors of the first and the last of the entry's bytes.
    void noteSectors(std::uint32_t first, std::uint32_t last) {
        changed_[first] = 1;
        changed_[last] = 1;
    }

    bool changed(std::uint32_t fatSector) const { return changed_[fatSector] != 0; }

    // Sector `fatSector` is as the device holds it after all.
    void unnote(std::uint32_t fatSector) { changed_[fatSector] = 0; }

    // Writes every run of neighbouring changed sectors, of at most
    // `runLimit` sectors, into every copy in the order above, by
    // `write(FatRun)`, which says whether the write succeeded. Every run is
    // tried, whatever failed before. A run that reached every copy is no
    // longer changed; one that did not stays, so that the next writing makes
    // the copies agree again. True when every write succeeded.
    template <class Write>
    bool writeEveryCopy(const VolumeLayout& layout, std::uint32_t runLimit, Write write);

private:
    std::vector<std::uint8_t> changed_;  // by sector of the first copy: 1 when changed
};

template <class Write>
bool ChangedFatSectors::writeEveryCopy(const VolumeLayout& layout, std::uint32_t runLimit, Write write) {
    const auto sectors = static_cast<std::uint32_t>(changed_.size());
    bool ok = true;
    for (std::uint32_t s = 0; s < sectors;) {
        if (!changed_[s]) {
            ++s;
            continue;
        }
        std::uint32_t n = 1;
        while (n < runLimit && s + n < sectors && changed_[s + n]) ++n;
        bool runOk = true;
        for (std::uint32_t copy = 0; copy < layout.fatCount; ++copy) {
            if (!layout.writesFatCopy(copy)) continue;
            const FatRun run{copy, layout.reservedSectors + copy * layout.sectorsPerFat + s, s, n};
            runOk = write(run) && runOk;
        }
        if (runOk)
            for (std::uint32_t i = 0; i < n; ++i) changed_[s + i] = 0;
        ok = runOk && ok;
        s += n;
    }
    return ok;
}

}  // namespace dos
