// SPDX-License-Identifier: MIT
// The services over a FAT32 volume made by mkfs.fat: the extended drive
// parameter block, free space in its wide form (and the DOS 2 form capped),
// and a deletion that writes only the active FAT where mirroring is off,
// and leaves the FSInfo count exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/services.h"
#include "ondisk/parameter_block.h"
#include "tests/support/fat32_image.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
namespace f32 = vorn_test::fat32_image;
using vorn_test::TestEnvironment;

dos::Drive driveA() { return *dos::Drive::fromLetter('A'); }

TEST(Fat32Services, ParameterBlockAndFreeSpace) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f32.img", {"-F", "32"}, 524288);
    env.addDrive('a', image);
    env.putFile("A:/ONE.DAT", std::string(10000, '1'));
    const std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    const f32::Layout l = f32::layoutOf(bytes);
    ASSERT_EQ(dos::startDos(), std::nullopt);

    // The DOS 4 block cannot describe the volume: the call fails.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dos::getDriveParameters(driveA()).ok());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(dos::startDos(), std::nullopt);
    const dos::DosResult<dos::ExtendedParameterBlock> block = dos::getExtendedDriveParameters(driveA());
    ASSERT_TRUE(block.ok());
    const dos::DriveParameters p = dos::decodeExtendedParameterBlock(*block);
    EXPECT_EQ(p.clusterCount, l.clusterCount());
    EXPECT_EQ(p.sectorsPerFat, l.sectorsPerFat);
    EXPECT_EQ(p.firstDataSector, l.firstDataSector());
    EXPECT_EQ(p.rootCluster, l.rootCluster);
    EXPECT_EQ(p.fsInfoSector, l.fsInfoSector);
    EXPECT_EQ(p.backupBootSector, l.backupBootSector);

    std::uint32_t free = 0;
    for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) free += f32::link(bytes, l, k) == 0 ? 1 : 0;
    const dos::DosResult<dos::ExtendedDiskFree> wide = dos::getExtendedDiskFree(driveA());
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->availableClusters, free);
    EXPECT_EQ(wide->totalClusters, l.clusterCount());
    ASSERT_GT(free, 65535u);
    const dos::DosResult<dos::DiskFree> narrow = dos::getDiskFree(driveA());
    ASSERT_TRUE(narrow.ok());
    EXPECT_EQ(narrow->availableClusters, 65535);
    EXPECT_EQ(narrow->totalClusters, 65535);
}

// Mirroring off (bit 7 of the flags), FAT 1 active: a deletion changes
// FAT 1 only; FAT 0 stays as it was, and so does the backup boot sector.
TEST(Fat32Services, OnlyTheActiveFatIsWrittenWhenMirroringIsOff) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f32.img", {"-F", "32"}, 524288);
    env.addDrive('a', image);
    env.putFile("A:/ONE.DAT", std::string(10000, '1'));
    std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    bytes[0x28] = 0x81;
    vorn_test::writeBytes(image, bytes);
    const f32::Layout l = f32::layoutOf(bytes);
    const std::uint32_t start = f32::findEntry(bytes, l, "ONE.DAT")->start();
    const std::vector<std::uint32_t> chain = f32::chainOf(bytes, l, start);
    ASSERT_EQ(chain.size(), 3u);

    ASSERT_EQ(dos::startDos(), std::nullopt);
    ASSERT_TRUE(dos::deleteFile("A:\\ONE.DAT").ok());
    const std::vector<std::uint8_t> after = vorn_test::readBytes(image);
    std::uint32_t free = 0;
    for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) free += (f32::fatEntry(after, l, k, 1) & 0x0FFFFFFF) == 0;
    for (std::uint32_t k : chain) {
        EXPECT_EQ(f32::fatEntry(after, l, k, 0), f32::fatEntry(bytes, l, k, 0)) << k;
        EXPECT_EQ(f32::fatEntry(after, l, k, 1) & 0x0FFFFFFF, 0u) << k;
    }
    EXPECT_EQ(f32::fsInfoOf(after, l).freeCount, free);
    const std::uint64_t backup = std::uint64_t{l.backupBootSector} * l.bytesPerSector;
    EXPECT_TRUE(std::equal(bytes.begin() + backup, bytes.begin() + backup + 512, after.begin() + backup));
}

}  // namespace
