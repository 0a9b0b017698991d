// SPDX-License-Identifier: MIT
// The volume's FAT read where it is needed: links, free counts, and the
// FAT copies compared.
#include <algorithm>
#include <bit>
#include <cstring>

#include "ondisk/bytes.h"
#include "volume/volume.h"

namespace dos {

namespace {

// Free 32-bit entries of clusters first .. last, in a table whose byte 0 is
// at `table` (the top four bits of an entry are no part of its link).
std::uint32_t freeWideEntries(const std::uint8_t* table, std::uint32_t first, std::uint32_t last) {
    std::uint32_t free = 0;
    std::uint32_t k = first;
    if constexpr (std::endian::native == std::endian::little) {
        // Two entries at a time, as the lanes of one 64-bit word: adding
        // 0FFFFFFFh to a lane's 28 link bits carries into its bit 28 exactly
        // when they are not all zero (and never beyond the lane).
        constexpr std::uint64_t links = 0x0FFFFFFF0FFFFFFFull;
        constexpr std::uint64_t carries = 0x1000000010000000ull;
        std::uint64_t taken = 0;  // per lane: how many entries were not free
        const std::uint32_t pairs = k <= last ? (last - k + 1) / 2 : 0;
        const std::uint8_t* p = table + 4 * std::size_t{k};
        for (const std::uint8_t* end = p + 8 * std::size_t{pairs}; p != end; p += 8) {
            std::uint64_t x = 0;
            std::memcpy(&x, p, sizeof x);
            taken += (((x & links) + links) & carries) >> 28;
        }
        free = 2 * pairs - static_cast<std::uint32_t>((taken & 0xFFFFFFFF) + (taken >> 32));
        k += 2 * pairs;
    }
    for (; k <= last; ++k) free += (load32(table + 4 * std::size_t{k}) & 0x0FFFFFFF) == 0 ? 1 : 0;
    return free;
}

}  // namespace

bool Volume::needFat(std::uint32_t at, std::uint32_t count) const {
    if (count == 0) return true;
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t first = at / bps;
    const bool read =
        fat_.need(first, (at + count - 1) / bps - first + 1, [&](std::uint32_t s, std::uint32_t n, std::uint8_t* out) {
            return device_.read(std::uint64_t{layout_.fatSector() + s} * bps, std::span(out, std::size_t{n} * bps));
        });
    if (!read) fatUnreadable_ = true;
    return read;
}

std::uint32_t Volume::fatLink(std::uint32_t k) const {
    const std::uint32_t at = codec_.linkOffset(k);
    if (!fat_.hasByte(at) && !needFat(at, codec_.entryBytes())) return codec_.endMark();
    return FatView(std::span<const std::uint8_t>(fat_.data(), fat_.size()), codec_).get(k);
}

std::uint32_t Volume::countFree(std::uint32_t enough) const {
    const std::uint32_t last = layout_.lastCluster();
    if (!fat_.inChunks()) {
        if (!needFat(0, static_cast<std::uint32_t>(fat_.size()))) return 0;
        return FatView(std::span<const std::uint8_t>(fat_.data(), fat_.size()), codec_).countFree(last, enough);
    }
    // By chunks: one in memory counted there, one not read counted once
    // from the device (while the device's bytes there stay as counted)
    // through a buffer used again for the next.
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t chunkBytes = fat_.chunkSectors() * bps;
    const std::uint32_t perChunk = chunkBytes / 4;
    constexpr std::uint32_t chunksAtOnce = 32;
    std::vector<std::uint8_t> piece;
    std::uint32_t free = 0;
    for (std::uint32_t c = 0; c < fat_.chunkCount() && c * perChunk <= last && free < enough; ++c) {
        const std::uint32_t from = std::max<std::uint32_t>(2, c * perChunk);
        const std::uint32_t to = std::min(last, (c + 1) * perChunk - 1);
        if (fat_.chunkRead(c)) {
            free += freeWideEntries(fat_.data(), from, to);
            continue;
        }
        if (fat_.chunkFree(c) == FatStore::unknownCount) {
            // With the chunks after it not counted either, up to a buffer's worth.
            std::uint32_t run = 1;
            while (run < chunksAtOnce && c + run < fat_.chunkCount() && !fat_.chunkRead(c + run) &&
                   fat_.chunkFree(c + run) == FatStore::unknownCount)
                ++run;
            const std::uint32_t s = c * fat_.chunkSectors();
            const std::uint32_t n = std::min(run * fat_.chunkSectors(), fat_.sectors() - s);
            piece.resize(std::size_t{n} * bps);
            if (!device_.read(std::uint64_t{layout_.fatSector() + s} * bps, piece)) {
                // What cannot be read in passing is read as the FAT is.
                if (!needFat(s * bps, fat_.chunkSectors() * bps)) return free;
                free += freeWideEntries(fat_.data(), from, to);
                continue;
            }
            for (std::uint32_t i = 0; i < run; ++i) {
                const std::uint32_t d = c + i;
                if (d * perChunk > last) break;
                const std::uint32_t dFrom = std::max<std::uint32_t>(2, d * perChunk);
                const std::uint32_t dTo = std::min(last, (d + 1) * perChunk - 1);
                fat_.setChunkFree(d, freeWideEntries(piece.data() - std::size_t{s} * bps, dFrom, dTo));
            }
        }
        free += fat_.chunkFree(c);
    }
    return free;
}

bool Volume::fatCopiesAgree(bool whereRead) {
    if (!loadFat()) return true;
    const std::uint32_t bps = layout_.bytesPerSector;
    const std::uint32_t sectors = layout_.sectorsPerFat;
    // The first copy where it has been read as the device holds it as far
    // as known, elsewhere as the device gives it now, against each other
    // copy, piece by piece (a FAT32 copy runs to many MiB).
    constexpr std::uint32_t pieceBytes = std::uint32_t{256} << 10;
    const std::uint32_t pieceSectors = std::max<std::uint32_t>(1, pieceBytes / bps);
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> other;
    for (std::uint32_t c = 1; c < layout_.fatCount && layout_.mirrored(); ++c) {
        const std::uint32_t copy = layout_.reservedSectors + c * sectors;
        if (!writeHeldData()) continue;
        // A copy that cannot be read whole is not compared.
        bool read = true;
        bool differs = false;
        for (std::uint32_t s = 0; s < sectors && read;) {
            if (whereRead && !fat_.has(s)) {
                ++s;
                continue;
            }
            std::uint32_t n = 1;
            while (n < pieceSectors && s + n < sectors && (!whereRead || fat_.has(s + n))) ++n;
            const std::size_t bytes = std::size_t{n} * bps;
            first.resize(bytes);
            other.resize(bytes);
            bool unread = false;
            for (std::uint32_t i = 0; i < n && !unread; ++i) unread = !fat_.has(s + i);
            if (unread) read = device_.read(std::uint64_t{layout_.fatSector() + s} * bps, first);
            for (std::uint32_t i = 0; i < n && read; ++i)
                if (fat_.has(s + i)) std::memcpy(first.data() + std::size_t{i} * bps, fat_.seen(s + i), bps);
            read = read && device_.read(std::uint64_t{copy + s} * bps, other);
            differs = differs || (read && std::memcmp(first.data(), other.data(), bytes) != 0);
            s += n;
        }
        if (read && differs) return false;
    }
    return true;
}

}  // namespace dos
