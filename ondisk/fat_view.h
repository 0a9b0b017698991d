// SPDX-License-Identifier: MIT
// The one view of a FAT-shaped table: the FAT, or the recovery table, which
// has the size and layout of one FAT copy. It is the one reader and writer
// of entries: the volume's FAT in memory, unquenz's FAT and table, quenz's
// windows and the entries it fetches all go through it.
//
// A view lies over bytes it does not own, with the packing (FatCodec: 12,
// 16 or 32 bits) chosen once when it is made. Its bytes are a whole table (base
// 0) or a piece of one that begins at byte `base` of the table: a window,
// or one entry's bytes (two, or four) with base linkOffset(k). FatView reads; FatTable
// is the same view over writable bytes and also writes. Both are small
// values, made where they are needed; the bytes must outlive them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "ondisk/bytes.h"
#include "ondisk/fat_codec.h"

namespace dos {

// Byte is const std::uint8_t for a view that reads (FatView), std::uint8_t
// for one that also writes (FatTable).
template <class Byte>
class BasicFatView {
public:
    static constexpr bool writable = !std::is_const_v<Byte>;

    BasicFatView(std::span<Byte> bytes, FatCodec codec, std::uint32_t base = 0)
        : bytes_(bytes), codec_(codec), base_(base) {}
    // A view that writes also serves where one that reads is wanted.
    operator BasicFatView<const std::uint8_t>() const requires writable { return {bytes_, codec_, base_}; }

    const FatCodec& codec() const { return codec_; }
    std::uint32_t base() const { return base_; }
    std::span<Byte> bytes() const { return bytes_; }

    // Cluster k's entry (its link; the low 28 bits of a 32-bit entry).
    // Requires base <= linkOffset(k) and linkOffset(k) + entryBytes() - 1 -
    // base < bytes().size().
    std::uint32_t get(std::uint32_t k) const {
        const std::uint8_t* p = bytes_.data() + (codec_.linkOffset(k) - base_);
        if (codec_.wide()) return load32(p) & 0x0FFFFFFF;
        const std::uint16_t word = load16(p);
        if (!codec_.twelveBit()) return word;
        return (k & 1) ? static_cast<std::uint16_t>(word >> 4) : static_cast<std::uint16_t>(word & 0x0FFF);
    }
    // Sets cluster k's entry to `value` (its low 12 bits in a 12-bit table,
    // its low 28 bits in a 32-bit one). No other entry changes, not even the
    // four bits a 12-bit entry shares with its neighbour, and a 32-bit entry
    // keeps its top four bits. Requires what get() requires.
    void set(std::uint32_t k, std::uint32_t value) const requires writable {
        std::uint8_t* p = bytes_.data() + (codec_.linkOffset(k) - base_);
        if (codec_.wide()) {
            store32(p, (load32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
            return;
        }
        if (!codec_.twelveBit()) {
            store16(p, static_cast<std::uint16_t>(value));
            return;
        }
        std::uint16_t word = load16(p);
        value &= 0x0FFF;
        if (k & 1)
            word = static_cast<std::uint16_t>((word & 0x000F) | (value << 4));
        else
            word = static_cast<std::uint16_t>((word & 0xF000) | value);
        store16(p, word);
    }

    // The rest needs the whole table (base 0).

    // The clusters of the chain from `first` on a volume of `clusterCount`
    // clusters, by the one walk (walkChain): it ends at a link that names
    // no cluster and at a cluster already walked. `clusters` is cleared
    // first; `seen` is the walk's scratch, kept between walks.
    void chain(std::uint32_t first, std::uint32_t clusterCount, ChainScratch& seen,
               std::vector<std::uint32_t>& clusters) const {
        walkChain(
            first, clusterCount, [this](std::uint32_t k) { return get(k); }, seen, clusters);
    }
    std::vector<std::uint32_t> chain(std::uint32_t first, std::uint32_t clusterCount, ChainScratch& seen) const {
        std::vector<std::uint32_t> clusters;
        chain(first, clusterCount, seen, clusters);
        return clusters;
    }

    // How many of clusters 2 .. lastCluster have a free entry; the table
    // holds at least codec().bytesFor(lastCluster) bytes. The count may stop
    // once it has reached `enough`, and then gives at least `enough`; below
    // that it is exact.
    std::uint32_t countFree(std::uint32_t lastCluster,
                            std::uint32_t enough = std::numeric_limits<std::uint32_t>::max()) const;

private:
    std::span<Byte> bytes_;
    FatCodec codec_;
    std::uint32_t base_;
};

using FatView = BasicFatView<const std::uint8_t>;
using FatTable = BasicFatView<std::uint8_t>;

template <class Byte>
std::uint32_t BasicFatView<Byte>::countFree(std::uint32_t lastCluster, std::uint32_t enough) const {
    const std::uint8_t* p = bytes_.data();
    std::uint32_t free = 0;
    std::uint32_t k = 2;
    if (codec_.twelveBit()) {
        // Two entries in three bytes (the diagram in fat_codec.h), from an even k.
        for (; k + 1 <= lastCluster && free < enough; k += 2) {
            const std::uint8_t* e = p + codec_.linkOffset(k);
            free += (e[0] == 0 && (e[1] & 0x0F) == 0) ? 1 : 0;
            free += ((e[1] & 0xF0) == 0 && e[2] == 0) ? 1 : 0;
        }
        if (k == lastCluster && free < enough && get(k) == 0) ++free;
        return free;
    }
    if (codec_.wide()) {
        // The top four bits of an entry are no part of its link.
        for (; k <= lastCluster && free < enough; ++k) free += (load32(p + 4 * std::size_t{k}) & 0x0FFFFFFF) == 0;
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

}  // namespace dos
