// SPDX-License-Identifier: MIT
// FAT entries, 12, 16 or 32 bits wide, chosen once for a volume: their packing,
// the values of special meaning, and the one walk along a chain. The same
// packing serves the FAT and any FAT-shaped table (the recovery table);
// ondisk/fat_view.h reads and writes the entries of such a table.
//
// 12-bit entries: two entries share three bytes. For cluster k the entry
// starts at byte (3k) div 2; the little-endian word there holds an even
// cluster's entry in its low 12 bits, an odd one's in its high 12 bits:
//
//     byte:   e+0      e+1      e+2
//           [ a7..a0 ][ b3..b0 a11..a8 ][ b11..b4 ]     a = even k, b = k+1
//
// 32-bit entries (FAT32) hold a 28-bit link in the low bits of a
// little-endian double word at byte 4k; the top 4 bits are reserved: they
// are not part of the link and a write keeps them as they were.
//
// An entry's value is the cluster's link: 0 free, a cluster number for the
// next cluster of the chain, FF7h/FFF7h/FFFFFF7h bad, FF8h-FFFh/FFF8h-FFFFh/
// FFFFFF8h-FFFFFFFh the end of a chain (FFFh/FFFFh/FFFFFFFh written); 1 and
// values beyond the last cluster name no cluster.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "ondisk/boot_sector.h"

namespace dos {

class FatCodec {
public:
    explicit FatCodec(bool twelveBit) : bits_(twelveBit ? 12 : 16) {}
    // The 32-bit packing (28-bit links).
    static FatCodec thirtyTwoBit() { return FatCodec(32); }
    // The packing of a volume of `clusterCount` clusters (where DOS draws the
    // FAT12/FAT16 line; FAT32 from 65,525 clusters on).
    static FatCodec forClusters(std::uint32_t clusterCount) {
        return isFat32(clusterCount) ? thirtyTwoBit() : FatCodec(isFat12(clusterCount));
    }

    bool twelveBit() const { return bits_ == 12; }
    bool wide() const { return bits_ == 32; }  // 32-bit entries
    // Bytes an entry's bits lie in, from linkOffset on.
    std::uint32_t entryBytes() const { return bits_ == 32 ? 4 : 2; }
    // Offset of the first byte of cluster k's entry; the entry's bits lie in
    // that byte and the next (four bytes for 32-bit entries; FatView reads
    // and writes them).
    std::uint32_t linkOffset(std::uint32_t k) const { return bits_ == 12 ? (3 * k) / 2 : bits_ == 16 ? 2 * k : 4 * k; }
    std::uint32_t entryOffset(std::uint32_t k) const { return linkOffset(k); }  // older name of linkOffset
    // Bytes a table needs to hold entries 0 .. lastCluster.
    std::uint32_t bytesFor(std::uint32_t lastCluster) const { return linkOffset(lastCluster) + entryBytes(); }

    // Values of special meaning.
    std::uint32_t endMark() const { return bits_ == 12 ? 0x0FFF : bits_ == 16 ? 0xFFFF : 0x0FFFFFFF; }
    bool isEnd(std::uint32_t value) const { return value >= endMark() - 7; }
    bool isBad(std::uint32_t value) const { return value == endMark() - 8; }
    static bool isFree(std::uint32_t value) { return value == 0; }

private:
    explicit FatCodec(int bits) : bits_(bits) {}
    int bits_;
};

// A link names a cluster of a volume of `clusterCount` clusters when it is
// one of 2 .. clusterCount + 1. No end mark, bad mark or free entry does,
// nor 1: a FAT12 volume has at most 4085 clusters (the last FF6h), a FAT16
// one at most 65524 (the last FFF5h), a FAT32 one at most 268435445 (the
// last FFFFFF6h).
constexpr bool namesCluster(std::uint32_t link, std::uint32_t clusterCount) {
    return link >= 2 && link <= clusterCount + 1;
}

// The one chain walk. From `first`, each cluster reached is first shown to
// `reachedBefore(k)`, then `linkOf(k)` gives its link, the next cluster.
// The walk stops at a link that names no cluster of the volume (so at an
// end mark, a free or bad entry, 1, or a value past the end), and where
// reachedBefore says true: at a cluster already walked (a loop in a damaged
// FAT), or once clusterCount clusters have been walked. Both forms below
// keep it to at most clusterCount clusters, so it always ends.
template <class LinkOf, class ReachedBefore>
void followChain(std::uint32_t first, std::uint32_t clusterCount, LinkOf linkOf, ReachedBefore reachedBefore) {
    for (std::uint32_t k = first; namesCluster(k, clusterCount) && !reachedBefore(k);) k = linkOf(k);
}

// The walk for a reader that keeps no list of the clusters walked, and
// whose linkOf may read or write on the way (quenz, which has the FAT and
// the table at hand window by window): it stops after clusterCount
// clusters, so a loop is walked round until then.
template <class LinkOf>
void walkChainCounted(std::uint32_t first, std::uint32_t clusterCount, LinkOf linkOf) {
    std::uint32_t walked = 0;
    followChain(first, clusterCount, linkOf, [&](std::uint32_t) { return walked++ == clusterCount; });
}

// The walk that names no cluster twice: it stops at a cluster already
// walked. `seen` is scratch space, kept by the caller between walks
// (stamps, so that a walk costs its length, not the volume's size).
// One stamp per cluster number, zero until stamped. The zeros come from
// calloc, so that on a volume of millions of clusters only the pages that
// walks reach are ever made (a FAT32 card's stamps are 8 MiB).
class StampArray {
public:
    std::size_t size() const { return size_; }
    std::uint32_t& operator[](std::size_t i) { return data_.get()[i]; }
    // `n` zero stamps in place of the ones held.
    void zero(std::size_t n) {
        data_.reset(static_cast<std::uint32_t*>(std::calloc(n, sizeof(std::uint32_t))));
        if (!data_) throw std::bad_alloc();
        size_ = n;
    }

private:
    struct Free {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint32_t[], Free> data_;
    std::size_t size_ = 0;
};

struct ChainScratch {
    StampArray stamp;
    std::uint32_t walk = 0;

    // A new walk's stamp, for a volume of `clusterCount` clusters, with the
    // clusters `walked` so far stamped.
    void start(std::uint32_t clusterCount, const std::vector<std::uint32_t>& walked) {
        const std::size_t last = std::size_t{clusterCount} + 1;
        if (stamp.size() != last + 1) {
            stamp.zero(last + 1);
            walk = 0;
        }
        if (++walk == 0) {  // the stamps wrapped round: start them afresh
            stamp.zero(last + 1);
            walk = 1;
        }
        for (std::uint32_t k : walked) stamp[k] = walk;
    }
};
// The walk into `clusters` (cleared first, its room kept for the next walk).
// A short chain is checked against itself; only from shortWalk clusters on
// are the stamps used, so that walking the one-cluster chains of small
// files never touches the scratch space of a large volume.
template <class LinkOf>
void walkChain(std::uint32_t first, std::uint32_t clusterCount, LinkOf linkOf, ChainScratch& seen,
               std::vector<std::uint32_t>& clusters) {
    constexpr std::size_t shortWalk = 32;
    clusters.clear();
    followChain(first, clusterCount, linkOf, [&](std::uint32_t k) {
        if (clusters.size() < shortWalk) {
            if (std::find(clusters.begin(), clusters.end(), k) != clusters.end()) return true;
        } else {
            if (clusters.size() == shortWalk) seen.start(clusterCount, clusters);  // from here on by stamps
            if (seen.stamp[k] == seen.walk) return true;
            seen.stamp[k] = seen.walk;
        }
        clusters.push_back(k);
        return false;
    });
}

template <class LinkOf>
std::vector<std::uint32_t> walkChain(std::uint32_t first, std::uint32_t clusterCount, LinkOf linkOf,
                                     ChainScratch& seen) {
    std::vector<std::uint32_t> clusters;
    walkChain(first, clusterCount, linkOf, seen, clusters);
    return clusters;
}

}  // namespace dos
