// SPDX-License-Identifier: MIT
// The FAT32 boot sector as mkfs.fat writes it, decoded, and carried
// through the extended drive parameter block; exFAT refused by its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ondisk/boot_sector.h"
#include "ondisk/parameter_block.h"
#include "tests/support/fat32_image.h"
#include "tests/support/test_environment.h"

namespace {

namespace f32 = vorn_test::fat32_image;

TEST(Fat32BootSector, DecodesTheExtendedParameterBlock) {
    vorn_test::TestEnvironment env;
    const std::vector<std::uint8_t> image = vorn_test::readBytes(env.makeImage("f32.img", {"-F", "32"}, 524288));
    const std::vector<std::uint8_t> boot(image.begin(), image.begin() + 512);
    const f32::Layout want = f32::layoutOf(image);
    dos::VolumeLayout l;
    std::string error;
    ASSERT_TRUE(dos::decodeBootSector(boot, l, error)) << error;
    EXPECT_TRUE(l.fat32());
    EXPECT_FALSE(l.fat12());
    EXPECT_EQ(l.sectorsPerFat, want.sectorsPerFat);
    EXPECT_EQ(l.rootCluster, want.rootCluster);
    EXPECT_EQ(l.fsInfoSector, 1u);
    EXPECT_EQ(l.backupBootSector, 6u);
    EXPECT_EQ(l.firstDataSector, want.firstDataSector());
    EXPECT_EQ(l.clusterCount, want.clusterCount());
    EXPECT_EQ(l.rootEntries, 0u);
    EXPECT_TRUE(l.mirrored());
    EXPECT_EQ(l.fatSector(), want.reservedSectors);

    // The extended drive parameter block tells the same layout.
    const auto block = dos::encodeExtendedParameterBlock(dos::parametersOfLayout(l, 0));
    const dos::VolumeLayout back = dos::layoutFromExtendedParameterBlock(block);
    EXPECT_EQ(back.clusterCount, l.clusterCount);
    EXPECT_EQ(back.sectorsPerFat, l.sectorsPerFat);
    EXPECT_EQ(back.firstDataSector, l.firstDataSector);
    EXPECT_EQ(back.rootCluster, l.rootCluster);
    EXPECT_EQ(back.fsInfoSector, l.fsInfoSector);
    // Its DOS 4 part gives no FAT size on FAT32.
    EXPECT_EQ(block[dos::dpbSectorsPerFat], 0);
    EXPECT_EQ(block[dos::dpbSectorsPerFat + 1], 0);

    // Mirroring off: only the active FAT counts.
    std::vector<std::uint8_t> single = boot;
    single[0x28] = 0x81;
    ASSERT_TRUE(dos::decodeBootSector(single, l, error)) << error;
    EXPECT_FALSE(l.mirrored());
    EXPECT_EQ(l.fatSector(), want.reservedSectors + want.sectorsPerFat);
    EXPECT_FALSE(l.writesFatCopy(0));
    EXPECT_TRUE(l.writesFatCopy(1));
}

TEST(Fat32BootSector, RefusesExFatByItsName) {
    std::vector<std::uint8_t> boot(512, 0);
    std::copy_n("EXFAT   ", 8, boot.begin() + 3);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    dos::VolumeLayout l;
    std::string error;
    EXPECT_FALSE(dos::decodeBootSector(boot, l, error));
    EXPECT_EQ(error, "exFAT volumes are not supported");
}

}  // namespace
