// Image bytes as the quenz-side tests read them: little-endian fields, byte
// ranges of an image file, a volume's layout taken from its boot sector the
// way DOS reads the BIOS parameter block (the reference the code under test
// is held against), and mkfs.fat volumes of an exact byte size.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_environment.h"

namespace vorn_test::boot_layout {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t load16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t load32(const Bytes& b, std::size_t at) {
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

// `size` bytes of `file` from `offset`; a short read fails the test.
inline Bytes readRange(const std::filesystem::path& file, std::uint64_t offset, std::size_t size) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(size)) << "short read from " << file;
    return bytes;
}

// A volume's layout, from its boot sector.
struct Layout {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint32_t totalSectors = 0;
    std::uint16_t sectorsPerFat = 0;

    std::uint32_t firstRootSector() const { return reservedSectors + std::uint32_t{fatCount} * sectorsPerFat; }
    std::uint32_t rootSectors() const { return (std::uint32_t{rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector; }
    std::uint32_t firstDataSector() const { return firstRootSector() + rootSectors(); }
    std::uint32_t clusterCount() const { return (totalSectors - firstDataSector()) / sectorsPerCluster; }
    std::uint32_t lastCluster() const { return clusterCount() + 1; }
    bool fat12() const { return clusterCount() <= 4085; }
    std::uint32_t bytesPerCluster() const { return std::uint32_t{bytesPerSector} * sectorsPerCluster; }
    std::uint64_t fatOffset() const { return std::uint64_t{reservedSectors} * bytesPerSector; }
    std::uint32_t fatBytes() const { return std::uint32_t{sectorsPerFat} * bytesPerSector; }
    std::uint64_t sectorOffset(std::uint32_t sector) const { return std::uint64_t{sector} * bytesPerSector; }
    std::uint64_t clusterOffset(std::uint32_t k) const {
        return sectorOffset(firstDataSector() + (k - 2) * std::uint32_t{sectorsPerCluster});
    }
};

inline Layout layoutOf(const Bytes& boot) {
    Layout l;
    l.bytesPerSector = load16(boot, 0x0B);
    l.sectorsPerCluster = boot[0x0D];
    l.reservedSectors = load16(boot, 0x0E);
    l.fatCount = boot[0x10];
    l.rootEntries = load16(boot, 0x11);
    const std::uint16_t total16 = load16(boot, 0x13);
    l.totalSectors = total16 != 0 ? total16 : load32(boot, 0x20);
    l.sectorsPerFat = load16(boot, 0x16);
    return l;
}

inline Layout layoutOf(const std::filesystem::path& image) { return layoutOf(readRange(image, 0, 512)); }

// Where entry k of a FAT-shaped table (the FAT itself or the recovery table)
// begins.
inline std::uint32_t entryOffset(bool fat12, std::uint32_t k) { return fat12 ? 3 * k / 2 : 2 * k; }

// Formats a file of exactly `bytes` bytes (mkfs.fat -C takes whole KiB only).
inline std::filesystem::path format(TestEnvironment& env, const std::string& name, std::uint64_t bytes,
                                    const std::vector<std::string>& options) {
    const std::filesystem::path image = env.path(name);
    { std::ofstream create(image, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(image, bytes);
    std::vector<std::string> argv{"mkfs.fat"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image.string());
    const ProcessResult result = runProcess(argv);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return image;
}

}  // namespace vorn_test::boot_layout
