// SPDX-License-Identifier: MIT
// FAT entries, 12 or 16 bits wide, chosen once for a volume: their packing,
// the values of special meaning, and the one walk along a chain. The same
// packing serves the FAT and any FAT-shaped table (the recovery table).
//
// 12-bit entries: two entries share three bytes. For cluster k the entry
// starts at byte (3k) div 2; the little-endian word there holds an even
// cluster's entry in its low 12 bits, an odd one's in its high 12 bits:
//
//     byte:   e+0      e+1      e+2
//           [ a7..a0 ][ b3..b0 a11..a8 ][ b11..b4 ]     a = even k, b = k+1
//
// An entry's value is the cluster's link: 0 free, a cluster number for the
// next cluster of the chain, FF7h/FFF7h bad, FF8h-FFFh/FFF8h-FFFFh the end
// of a chain (FFFh/FFFFh written); 1 and values beyond the last cluster name
// no cluster.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "ondisk/boot_sector.h"
#include "ondisk/bytes.h"

namespace dos {

class FatCodec {
public:
    explicit FatCodec(bool twelveBit) : twelveBit_(twelveBit) {}
    // The packing of a volume of `clusterCount` clusters (where DOS draws the
    // FAT12/FAT16 line).
    static FatCodec forClusters(std::uint32_t clusterCount) { return FatCodec(isFat12(clusterCount)); }

    bool twelveBit() const { return twelveBit_; }
    // Offset of the first byte of cluster k's entry; the entry's bits lie in
    // that byte and the next.
    std::uint32_t linkOffset(std::uint32_t k) const { return twelveBit_ ? (3 * k) / 2 : 2 * k; }
    std::uint32_t entryOffset(std::uint32_t k) const { return linkOffset(k); }  // older name of linkOffset
    // Bytes a table needs to hold entries 0 .. lastCluster.
    std::uint32_t bytesFor(std::uint32_t lastCluster) const { return linkOffset(lastCluster) + 2; }

    // The link of cluster k, and setting it. Both require
    // linkOffset(k) + 1 < fat.size().
    std::uint16_t get(std::span<const std::uint8_t> fat, std::uint32_t k) const;
    void set(std::span<std::uint8_t> fat, std::uint32_t k, std::uint16_t value) const;
    // The same over a piece of a table that begins at byte `base` of it (a
    // window, or an entry's two bytes with base linkOffset(k)). Both require
    // base <= linkOffset(k) and linkOffset(k) + 1 - base < bytes.size().
    std::uint16_t get(std::span<const std::uint8_t> bytes, std::uint32_t base, std::uint32_t k) const;
    void set(std::span<std::uint8_t> bytes, std::uint32_t base, std::uint32_t k, std::uint16_t value) const;

    // Values of special meaning.
    std::uint16_t endMark() const { return twelveBit_ ? 0x0FFF : 0xFFFF; }
    bool isEnd(std::uint16_t value) const { return value >= (twelveBit_ ? 0x0FF8 : 0xFFF8); }
    bool isBad(std::uint16_t value) const { return value == (twelveBit_ ? 0x0FF7 : 0xFFF7); }
    static bool isFree(std::uint16_t value) { return value == 0; }

    // How many of clusters 2 .. lastCluster have a free entry in `fat`, which
    // holds at least bytesFor(lastCluster) bytes. The count may stop once it
    // has reached `enough`, and then gives at least `enough`; below that it
    // is exact.
    std::uint32_t countFree(std::span<const std::uint8_t> fat, std::uint32_t lastCluster,
                            std::uint32_t enough = std::numeric_limits<std::uint32_t>::max()) const;

private:
    bool twelveBit_;
};

inline std::uint32_t FatCodec::countFree(std::span<const std::uint8_t> fat, std::uint32_t lastCluster,
                                         std::uint32_t enough) const {
    const std::uint8_t* p = fat.data();
    std::uint32_t free = 0;
    std::uint32_t k = 2;
    if (twelveBit_) {
        // Two entries in three bytes (the diagram above), from an even k.
        for (; k + 1 <= lastCluster && free < enough; k += 2) {
            const std::uint8_t* e = p + linkOffset(k);
            free += (e[0] == 0 && (e[1] & 0x0F) == 0) ? 1 : 0;
            free += ((e[1] & 0xF0) == 0 && e[2] == 0) ? 1 : 0;
        }
        if (k == lastCluster && free < enough && get(fat, k) == 0) ++free;
        return free;
    }
    // Four 16-bit entries at a time, as the lanes of one 64-bit word. Only
    // whether a lane is zero counts, and that is the same in either byte
    // order. Per lane: adding 7FFFh to its low 15 bits carries into its top
    // bit unless they are all zero (never beyond the lane); or-ing the lane
    // in adds its own top bit; so the top bit of the complement is set
    // exactly for a zero lane.
    constexpr std::uint64_t low15 = 0x7FFF7FFF7FFF7FFFull;
    constexpr std::uint32_t wordsPerRound = 256;  // between looks at `enough`; the lane sums stay far below 2^16
    while (k + 3 <= lastCluster && free < enough) {
        const std::uint32_t words = std::min<std::uint32_t>((lastCluster - k + 1) / 4, wordsPerRound);
        std::uint64_t lanes = 0;  // per lane, at its bit 0: how many zeros it held
        const std::uint8_t* word = p + 2 * std::size_t{k};
        for (const std::uint8_t* end = word + 8 * std::size_t{words}; word != end; word += 8) {
            std::uint64_t x = 0;
            std::memcpy(&x, word, sizeof x);
            lanes += ~(((x & low15) + low15) | x | low15) >> 15;
        }
        k += 4 * words;
        // The multiplication adds the four lanes into the top one.
        free += static_cast<std::uint32_t>((lanes * 0x0001000100010001ull) >> 48);
    }
    for (; k <= lastCluster && free < enough; ++k) free += load16(p + 2 * std::size_t{k}) == 0 ? 1 : 0;
    return free;
}

// The one chain walk. From `first`, the clusters of the chain in order, each
// found by `linkOf(k)`. The walk stops at a link that names no cluster of
// the volume (2 .. clusterCount + 1: so at an end mark, a free or bad entry,
// 1, or a value past the end), at a cluster already walked (a loop in a
// damaged FAT), and after clusterCount clusters; so it ends, and names no
// cluster twice. `seen` is scratch space, kept by the caller between walks
// (stamps, so that a walk costs its length, not the volume's size).
struct ChainScratch {
    std::vector<std::uint32_t> stamp;
    std::uint32_t walk = 0;
};
// The walk into `clusters` (cleared first, its room kept for the next walk).
// A short chain is checked against itself; only from shortWalk clusters on
// are the stamps used, so that walking the one-cluster chains of small
// files never touches the scratch space of a large volume.
template <class LinkOf>
void walkChain(std::uint32_t first, std::uint32_t clusterCount, LinkOf linkOf, ChainScratch& seen,
               std::vector<std::uint32_t>& clusters) {
    constexpr std::size_t shortWalk = 32;
    const std::uint32_t last = clusterCount + 1;
    clusters.clear();
    std::uint32_t k = first;
    for (; k >= 2 && k <= last && clusters.size() < shortWalk; k = linkOf(k)) {
        if (std::find(clusters.begin(), clusters.end(), k) != clusters.end()) return;
        clusters.push_back(k);
    }
    if (k < 2 || k > last) return;
    if (seen.stamp.size() != std::size_t{last} + 1) {
        seen.stamp.assign(std::size_t{last} + 1, 0);
        seen.walk = 0;
    }
    if (++seen.walk == 0) {  // the stamps wrapped round: start them afresh
        std::fill(seen.stamp.begin(), seen.stamp.end(), 0);
        seen.walk = 1;
    }
    for (std::uint32_t walked : clusters) seen.stamp[walked] = seen.walk;
    for (; k >= 2 && k <= last && seen.stamp[k] != seen.walk; k = linkOf(k)) {
        seen.stamp[k] = seen.walk;
        clusters.push_back(k);
    }
}

template <class LinkOf>
std::vector<std::uint32_t> walkChain(std::uint32_t first, std::uint32_t clusterCount, LinkOf linkOf,
                                     ChainScratch& seen) {
    std::vector<std::uint32_t> clusters;
    walkChain(first, clusterCount, linkOf, seen, clusters);
    return clusters;
}

}  // namespace dos
