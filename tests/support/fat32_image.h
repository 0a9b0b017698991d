// SPDX-License-Identifier: MIT
// A FAT32 image read straight from its bytes, independently of the code
// under test: the extended parameter block, the FAT's 28-bit links, the
// FSInfo sector, and directories as cluster chains (start clusters with
// their high word). For tests that check what the programs left.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_test::fat32_image {

using ByteView = std::span<const std::uint8_t>;

// Bytes of a file, from its name, that tell its clusters apart.
inline std::string contentOf(const std::string& name, std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 2166136261u;
    for (char c : name) x = (x ^ static_cast<std::uint8_t>(c)) * 16777619u;
    for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return s;
}

inline std::uint32_t le16(ByteView b, std::uint64_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
inline std::uint32_t le32(ByteView b, std::uint64_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

struct Layout {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t fsInfoSector = 0;
    std::uint32_t backupBootSector = 0;

    std::uint32_t firstDataSector() const { return reservedSectors + fatCount * sectorsPerFat; }
    std::uint32_t clusterCount() const { return (totalSectors - firstDataSector()) / sectorsPerCluster; }
    std::uint32_t lastCluster() const { return clusterCount() + 1; }
    std::uint32_t bytesPerCluster() const { return bytesPerSector * sectorsPerCluster; }
    std::uint32_t fatBytes() const { return sectorsPerFat * bytesPerSector; }
    std::uint64_t fatOffset(std::uint32_t copy = 0) const {
        return (std::uint64_t{reservedSectors} + std::uint64_t{copy} * sectorsPerFat) * bytesPerSector;
    }
    std::uint64_t clusterOffset(std::uint32_t k) const {
        return (std::uint64_t{firstDataSector()} + std::uint64_t{k - 2} * sectorsPerCluster) * bytesPerSector;
    }
};

inline Layout layoutOf(ByteView image) {
    Layout l;
    l.bytesPerSector = le16(image, 11);
    l.sectorsPerCluster = image[13];
    l.reservedSectors = le16(image, 14);
    l.fatCount = image[16];
    l.totalSectors = le16(image, 19) != 0 ? le16(image, 19) : le32(image, 32);
    l.sectorsPerFat = le32(image, 36);
    l.rootCluster = le32(image, 44);
    l.fsInfoSector = le16(image, 48);
    l.backupBootSector = le16(image, 50);
    return l;
}

// Cluster k's whole 32-bit entry in FAT copy `copy`; link() its low 28 bits.
inline std::uint32_t fatEntry(ByteView image, const Layout& l, std::uint32_t k, std::uint32_t copy = 0) {
    return le32(image, l.fatOffset(copy) + 4 * std::uint64_t{k});
}
inline std::uint32_t link(ByteView image, const Layout& l, std::uint32_t k) {
    return fatEntry(image, l, k) & 0x0FFFFFFF;
}

// The chain from `first` as FAT copy 0 gives it (at most every cluster once).
inline std::vector<std::uint32_t> chainOf(ByteView image, const Layout& l, std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t k = first; k >= 2 && k <= l.lastCluster() && chain.size() < l.clusterCount();
         k = link(image, l, k))
        chain.push_back(k);
    return chain;
}

// The FSInfo sector's free count and next-free hint.
struct FsInfo {
    std::uint32_t freeCount = 0;
    std::uint32_t nextFree = 0;
};
inline FsInfo fsInfoOf(ByteView image, const Layout& l) {
    const std::uint64_t at = std::uint64_t{l.fsInfoSector} * l.bytesPerSector;
    return {le32(image, at + 488), le32(image, at + 492)};
}

struct Entry {
    std::uint64_t offset = 0;  // in the image
    std::vector<std::uint8_t> bytes;
    std::uint32_t start() const {
        return std::uint32_t{bytes[26]} | (std::uint32_t{bytes[27]} << 8) | (std::uint32_t{bytes[20]} << 16) |
               (std::uint32_t{bytes[21]} << 24);
    }
    std::uint32_t size() const {
        return std::uint32_t{bytes[28]} | (std::uint32_t{bytes[29]} << 8) | (std::uint32_t{bytes[30]} << 16) |
               (std::uint32_t{bytes[31]} << 24);
    }
    bool deleted() const { return bytes[0] == 0xE5; }
    bool longNamePart() const { return (bytes[11] & 0x3F) == 0x0F; }
    std::string name11() const { return std::string(bytes.begin(), bytes.begin() + 11); }
};

// Every slot of the directory whose chain begins at `cluster` (0: the
// root), up to the first never-used one.
inline std::vector<Entry> directorySlots(ByteView image, const Layout& l, std::uint32_t cluster) {
    std::vector<Entry> slots;
    for (std::uint32_t k : chainOf(image, l, cluster == 0 ? l.rootCluster : cluster))
        for (std::uint32_t i = 0; i < l.bytesPerCluster() / 32; ++i) {
            const std::uint64_t at = l.clusterOffset(k) + 32 * std::uint64_t{i};
            if (image[at] == 0) return slots;
            slots.push_back({at, std::vector<std::uint8_t>(image.begin() + at, image.begin() + at + 32)});
        }
    return slots;
}

// "NAME.EXT" as the 11 bytes of an entry.
inline std::string paddedName(std::string_view name) {
    const std::size_t dot = name.find('.');
    std::string base(name.substr(0, dot));
    std::string ext(dot == std::string_view::npos ? "" : name.substr(dot + 1));
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

// The short entry of "DIR/NAME.EXT" (upper-case 8.3 components), live or,
// for the last component, erased (its first byte taken as any).
inline std::optional<Entry> findEntry(ByteView image, const Layout& l, std::string_view path, bool erased = false) {
    std::uint32_t cluster = 0;
    while (true) {
        const std::size_t slash = path.find('/');
        const bool last = slash == std::string_view::npos;
        const std::string want = paddedName(path.substr(0, slash));
        std::optional<Entry> found;
        for (const Entry& e : directorySlots(image, l, cluster)) {
            if (e.longNamePart() || (e.bytes[11] & 0x08) != 0) continue;
            const std::string name = e.name11();
            const bool match =
                last && erased ? e.deleted() && name.substr(1) == want.substr(1) : !e.deleted() && name == want;
            if (match) found = e;
        }
        if (!found || last) return found;
        cluster = found->start();
        path.remove_prefix(slash + 1);
    }
}

}  // namespace vorn_test::fat32_image
