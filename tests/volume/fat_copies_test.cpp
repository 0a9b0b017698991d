// SPDX-License-Identifier: MIT
// The one writer of FAT copies: which sectors an entry's change marks (a
// 12-bit entry may cross a sector's end), and the order in which the
// changed sectors reach the copies, whole runs or sector by sector; a run
// that did not reach every copy stays to be written again.
#include "volume/fat_copies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ondisk/boot_sector.h"
#include "ondisk/fat_codec.h"

namespace {

dos::VolumeLayout layoutOf(std::uint8_t fatCount) {
    dos::VolumeLayout l;
    l.bytesPerSector = 512;
    l.reservedSectors = 1;
    l.fatCount = fatCount;
    l.sectorsPerFat = 6;
    return l;
}

// Each write as "copy:first volume sector+count", the FAT sector checked
// against the volume sector on the way.
std::vector<std::string> writesOf(dos::ChangedFatSectors& changed, const dos::VolumeLayout& l, std::uint32_t runLimit,
                                  bool& ok, std::uint32_t failCopy = ~0u) {
    std::vector<std::string> writes;
    ok = changed.writeEveryCopy(l, runLimit, [&](const dos::FatRun& run) {
        EXPECT_EQ(run.sector, l.reservedSectors + run.copy * l.sectorsPerFat + run.fatSector);
        writes.push_back(std::to_string(run.copy) + ":" + std::to_string(run.sector) + "+" + std::to_string(run.count));
        return run.copy != failCopy;
    });
    return writes;
}

TEST(ChangedFatSectors, AnEntryMarksTheSectorsOfBothItsBytes) {
    struct Case {
        const char* title;
        bool twelveBit;
        std::uint32_t cluster;
        std::vector<std::string> writes;  // one copy, sector by sector
    };
    const dos::VolumeLayout l = layoutOf(1);
    const Case cases[] = {
        {"12-bit entry inside sector 0", true, 2, {"0:1+1"}},
        {"12-bit entry across the end of sector 0 (bytes 511, 512)", true, 341, {"0:1+1", "0:2+1"}},
        {"12-bit entry that starts sector 1 (bytes 513, 514)", true, 342, {"0:2+1"}},
        {"12-bit entry that ends sector 0 (bytes 510, 511)", true, 340, {"0:1+1"}},
        {"16-bit entry that ends sector 0", false, 255, {"0:1+1"}},
        {"16-bit entry that starts sector 1", false, 256, {"0:2+1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        dos::ChangedFatSectors changed(l.sectorsPerFat);
        changed.noteEntry(l, dos::FatCodec(c.twelveBit), c.cluster);
        bool ok = false;
        EXPECT_EQ(writesOf(changed, l, 1, ok), c.writes);
        EXPECT_TRUE(ok);
    }
}

TEST(ChangedFatSectors, EachRunReachesEveryCopyBeforeTheNextRun) {
    struct Case {
        const char* title;
        std::uint32_t runLimit;
        std::vector<std::string> writes;
    };
    const dos::VolumeLayout l = layoutOf(2);
    const Case cases[] = {
        {"whole runs (the mounted volume)", l.sectorsPerFat, {"0:1+2", "1:7+2", "0:4+1", "1:10+1"}},
        {"sector by sector (unquenz)", 1, {"0:1+1", "1:7+1", "0:2+1", "1:8+1", "0:4+1", "1:10+1"}},
    };
    const dos::FatCodec codec(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        dos::ChangedFatSectors changed(l.sectorsPerFat);
        for (const std::uint32_t k : {800u, 2u, 300u}) changed.noteEntry(l, codec, k);  // sectors 3, 0 and 1
        bool ok = false;
        EXPECT_EQ(writesOf(changed, l, c.runLimit, ok), c.writes);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(writesOf(changed, l, c.runLimit, ok).empty()) << "written runs are no longer changed";
    }
}

TEST(ChangedFatSectors, ARunThatMissedACopyStaysChanged) {
    const dos::VolumeLayout l = layoutOf(2);
    const dos::FatCodec codec(false);
    dos::ChangedFatSectors changed(l.sectorsPerFat);
    changed.noteEntry(l, codec, 2);
    changed.noteEntry(l, codec, 700);
    bool ok = true;
    // The second copy fails: every write is still tried.
    EXPECT_EQ(writesOf(changed, l, l.sectorsPerFat, ok, 1),
              (std::vector<std::string>{"0:1+1", "1:7+1", "0:3+1", "1:9+1"}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(writesOf(changed, l, l.sectorsPerFat, ok),
              (std::vector<std::string>{"0:1+1", "1:7+1", "0:3+1", "1:9+1"}));
    EXPECT_TRUE(ok);
}

}  // namespace
