// SPDX-License-Identifier: MIT
// Reading FAT12/FAT16/FAT32 images in tests: the boot sector's layout, the FAT
// entry of a cluster in any copy, the chain of a cluster and the directory
// entry of a path.
//
// Written here from the on-disk format alone, with its own little-endian
// reads and none of dos/'s decoders, so that a test can hold those decoders
// (and the programs built on them) against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_test::fat_image {

using Bytes = std::vector<std::uint8_t>;
// Read-only bytes: a vector, or an image held otherwise (tests/support/image_bytes.h).
using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t load16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

inline std::uint32_t load32(ByteView b, std::size_t at) {
    return static_cast<std::uint32_t>(load16(b, at)) | (static_cast<std::uint32_t>(load16(b, at + 2)) << 16);
}

inline void store16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

inline void store32(Bytes& b, std::size_t at, std::uint32_t v) {
    store16(b, at, v & 0xFFFF);
    store16(b, at + 2, v >> 16);
}

// A volume's layout, from the BIOS parameter block of its boot sector.
struct Layout {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t rootCluster = 0;  // FAT32: the root directory's first cluster

    std::uint32_t firstRootSector() const { return reservedSectors + std::uint32_t{fatCount} * sectorsPerFat; }
    std::uint32_t rootSectors() const {
        return (std::uint32_t{rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
    }
    std::uint32_t firstDataSector() const { return firstRootSector() + rootSectors(); }
    std::uint32_t clusterCount() const { return (totalSectors - firstDataSector()) / sectorsPerCluster; }
    std::uint32_t lastCluster() const { return clusterCount() + 1; }
    // Where DOS draws the line: up to 4085 clusters take 12-bit entries.
    bool fat12() const { return clusterCount() <= 4085; }
    // From 65,525 clusters on, 32-bit entries (28-bit links).
    bool fat32() const { return clusterCount() > 65524; }
    std::uint32_t bytesPerCluster() const { return std::uint32_t{bytesPerSector} * sectorsPerCluster; }
    std::uint64_t fatOffset(std::uint32_t copy = 0) const {
        return (std::uint64_t{reservedSectors} + std::uint64_t{copy} * sectorsPerFat) * bytesPerSector;
    }
    std::uint32_t fatBytes() const { return std::uint32_t{sectorsPerFat} * bytesPerSector; }
    std::uint64_t sectorOffset(std::uint32_t sector) const { return std::uint64_t{sector} * bytesPerSector; }
    std::uint64_t rootOffset() const { return sectorOffset(firstRootSector()); }
    std::uint64_t clusterOffset(std::uint32_t k) const {
        return sectorOffset(firstDataSector() + (k - 2) * std::uint32_t{sectorsPerCluster});
    }
};

// From the boot sector at byte `at` of `image` (0, or where a partition
// begins).
inline Layout layoutOf(ByteView image, std::size_t at = 0) {
    Layout l;
    l.bytesPerSector = load16(image, at + 0x0B);
    l.sectorsPerCluster = image[at + 0x0D];
    l.reservedSectors = load16(image, at + 0x0E);
    l.fatCount = image[at + 0x10];
    l.rootEntries = load16(image, at + 0x11);
    const std::uint16_t total16 = load16(image, at + 0x13);
    l.totalSectors = total16 != 0 ? total16 : load32(image, at + 0x20);
    l.sectorsPerFat = load16(image, at + 0x16);
    if (l.sectorsPerFat == 0) {  // the FAT32 extended parameter block
        l.sectorsPerFat = load32(image, at + 0x24);
        l.rootCluster = load32(image, at + 0x2C);
    }
    return l;
}

// ---- FAT-shaped tables (the FAT itself, or the recovery table) ---------------------

// Where entry k begins: 12-bit entries pack two clusters into three bytes.
inline std::uint32_t entryOffset(bool fat12, std::uint32_t k) { return fat12 ? 3 * k / 2 : 2 * k; }

// Entry k of the table whose first byte is `table`.
inline std::uint16_t entryAt(const std::uint8_t* table, bool fat12, std::uint32_t k) {
    const std::uint8_t* e = table + entryOffset(fat12, k);
    const auto word = static_cast<std::uint16_t>(e[0] | (e[1] << 8));
    if (!fat12) return word;
    return (k & 1) ? static_cast<std::uint16_t>(word >> 4) : static_cast<std::uint16_t>(word & 0x0FFF);
}

// Entry k of a table that starts at `at` in `b`.
inline std::uint16_t tableEntry(ByteView b, std::size_t at, bool fat12, std::uint32_t k) {
    return entryAt(b.data() + at, fat12, k);
}

// Sets entry k, leaving the neighbour that shares its bytes as it was.
inline void setTableEntry(Bytes& b, std::size_t at, bool fat12, std::uint32_t k, std::uint32_t value) {
    const std::size_t e = at + entryOffset(fat12, k);
    std::uint32_t word = load16(b, e);
    if (!fat12)
        word = value & 0xFFFF;
    else if (k & 1)
        word = (word & 0x000F) | ((value & 0x0FFF) << 4);
    else
        word = (word & 0xF000) | (value & 0x0FFF);
    store16(b, e, word);
}

// Entry k of a table of volume `l`'s shape that starts at `at` in `b`: on
// FAT32 the low 28 bits of its four bytes.
inline std::uint32_t tableEntry(ByteView b, std::size_t at, const Layout& l, std::uint32_t k) {
    if (l.fat32()) return load32(b, at + 4 * std::size_t{k}) & 0x0FFFFFFF;
    return tableEntry(b, at, l.fat12(), k);
}

// ---- A whole image ------------------------------------------------------------------

// Cluster k's entry in FAT copy `copy` (0 the first) of a whole image.
inline std::uint32_t fatEntry(ByteView image, const Layout& l, std::uint32_t copy, std::uint32_t k) {
    return tableEntry(image, static_cast<std::size_t>(l.fatOffset(copy)), l, k);
}

inline void setFatEntry(Bytes& image, const Layout& l, std::uint32_t copy, std::uint32_t k, std::uint32_t value) {
    const auto at = static_cast<std::size_t>(l.fatOffset(copy));
    if (l.fat32()) {
        const std::size_t e = at + 4 * std::size_t{k};
        store32(image, e, (load32(image, e) & 0xF0000000) | (value & 0x0FFFFFFF));
        return;
    }
    setTableEntry(image, at, l.fat12(), k, value);
}

// An entry value that ends a chain (FF8h-FFFh, FFF8h-FFFFh, FFFFFF8h-FFFFFFFh).
inline bool isEndMark(const Layout& l, std::uint32_t value) {
    return value >= (l.fat12() ? 0x0FF8u : l.fat32() ? 0x0FFFFFF8u : 0xFFF8u);
}

// The clusters of the chain from `first` through FAT copy `copy`, in order.
// It stops after a cluster whose entry ends the chain; it also stops, leaving
// the cluster out, at a number that names no cluster (free, bad, 1, past the
// last cluster) and after clusterCount clusters (a loop).
inline std::vector<std::uint32_t> chainOf(ByteView image, const Layout& l, std::uint32_t first,
                                          std::uint32_t copy = 0) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t k = first; k >= 2 && k <= l.lastCluster() && chain.size() < l.clusterCount();) {
        chain.push_back(k);
        const std::uint32_t next = fatEntry(image, l, copy, k);
        if (isEndMark(l, next)) break;
        k = next;
    }
    return chain;
}

// ---- Directories ----------------------------------------------------------------------

struct DirectoryEntry {
    std::uint64_t offset = 0;  // of its 32 bytes in the image
    Bytes bytes;               // the 32 bytes

    std::string name11() const { return std::string(bytes.begin(), bytes.begin() + 11); }
    std::uint8_t attributes() const { return bytes[0x0B]; }
    // The low word only: the tests' FAT32 files lie below cluster 65,536
    // (tests/support/fat32_image.h reads the high word too).
    std::uint16_t startCluster() const { return load16(bytes, 0x1A); }
    std::uint32_t fileSize() const { return load32(bytes, 0x1C); }
    bool isDirectory() const { return (attributes() & 0x10) != 0; }
    // A piece of a long name: read-only, hidden, system and volume label
    // together, whatever the two top bits hold.
    bool isLongNamePart() const { return (attributes() & 0x3F) == 0x0F; }
};

// The 32-byte slots of a directory (cluster 0: the root), up to the first
// never-used one; deleted entries and long-name pieces included.
inline std::vector<DirectoryEntry> directorySlots(ByteView image, const Layout& l, std::uint32_t cluster) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // offset, bytes
    if (cluster == 0 && !l.fat32())
        runs.emplace_back(l.rootOffset(), std::uint64_t{l.rootEntries} * 32);
    else
        for (std::uint32_t k : chainOf(image, l, cluster == 0 ? l.rootCluster : cluster))
            runs.emplace_back(l.clusterOffset(k), l.bytesPerCluster());
    std::vector<DirectoryEntry> slots;
    for (const auto& [start, size] : runs)
        for (std::uint64_t at = start; at + 32 <= start + size && at + 32 <= image.size(); at += 32) {
            if (image[at] == 0x00) return slots;
            slots.push_back({at, Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                       image.begin() + static_cast<std::ptrdiff_t>(at + 32))});
        }
    return slots;
}

// "X.TXT" -> "X       TXT"; no checks beyond upper-casing ASCII letters.
inline std::string paddedName(std::string_view name) {
    std::string out(11, ' ');
    const std::size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = base[i];
    for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = ext[i];
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The live entry of a path from the root, '/'-separated ("DOCS/OLD/X.TXT");
// empty when a component is missing or a directory on the way is none.
inline std::optional<DirectoryEntry> findEntry(ByteView image, const Layout& l, std::string_view path) {
    std::uint32_t directory = 0;
    std::optional<DirectoryEntry> found;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string wanted = paddedName(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (found && !found->isDirectory()) return std::nullopt;
        found.reset();
        for (const DirectoryEntry& e : directorySlots(image, l, directory))
            if (e.bytes[0] != 0xE5 && !e.isLongNamePart() && (e.attributes() & 0x08) == 0 && e.name11() == wanted) {
                found = e;
                break;
            }
        if (!found) return std::nullopt;
        directory = found->startCluster();
    }
    return found;
}

// The bytes of the table VORNFILE.TAB in the root, read through its chain
// and cut to one FAT copy's size; empty where there is none, or where its
// chain holds fewer bytes.
inline Bytes tableBytes(ByteView image, const Layout& l) {
    const std::optional<DirectoryEntry> entry = findEntry(image, l, "VORNFILE.TAB");
    if (!entry || entry->startCluster() < 2) return {};
    Bytes table;
    for (std::uint32_t k : chainOf(image, l, entry->startCluster())) {
        const std::uint64_t at = l.clusterOffset(k);
        table.insert(table.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                     image.begin() + static_cast<std::ptrdiff_t>(at + l.bytesPerCluster()));
    }
    if (table.size() < l.fatBytes()) return {};
    table.resize(l.fatBytes());
    return table;
}

}  // namespace vorn_test::fat_image
