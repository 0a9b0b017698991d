// SPDX-License-Identifier: MIT
// The decoders of dos/: FAT entries and their special values, the chain
// walk's stop rules, the drive parameter block, the long-name rule and the
// DOS timestamp's clamps. Checked against bytes written out by hand here.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "ondisk/directory_entry.h"
#include "ondisk/fat_codec.h"
#include "ondisk/fat_view.h"
#include "ondisk/parameter_block.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Entry 2 starts at byte 3 and entry 3 at byte 4, so byte 4 holds the top four bits of the first
// (A) and the bottom four of the second (3). A set that wrote whole bytes would damage the
// neighbour, which is why both entries are read back after each change.
TEST(FatCodec, PacksTwelveBitNeighboursWithoutTouchingEachOther) {
    const dos::FatCodec codec(true);
    Bytes fat(12, 0);
    const dos::FatTable table(fat, codec);
    table.set(2, 0xABC);
    table.set(3, 0x123);
    // Entries 2 and 3 share bytes 3, 4 and 5: BC 3A 12.
    EXPECT_EQ(fat[3], 0xBC);
    EXPECT_EQ(fat[4], 0x3A);
    EXPECT_EQ(fat[5], 0x12);
    EXPECT_EQ(table.get(2), 0xABC);
    EXPECT_EQ(table.get(3), 0x123);
    table.set(2, 0xFFFF);  // only 12 bits are kept
    EXPECT_EQ(table.get(2), 0xFFF);
    EXPECT_EQ(table.get(3), 0x123);
    // A 12-bit entry starts at n + n / 2: 3 + 1 = 4.
    EXPECT_EQ(codec.linkOffset(3), 4u);
    // Entries 0 to 3 take 4 * 12 = 48 bits, so a table that reaches entry 3 needs 6 bytes.
    EXPECT_EQ(codec.bytesFor(3), 6u);

    const dos::FatCodec wide(false);
    Bytes fat16(8, 0);
    const dos::FatTable table16(fat16, wide);
    // With 16 bits an entry has two bytes of its own, low byte first: entry 3 is bytes 6 and 7.
    table16.set(3, 0xFFF7);
    EXPECT_EQ(fat16[6], 0xF7);
    EXPECT_EQ(fat16[7], 0xFF);
    EXPECT_EQ(table16.get(3), 0xFFF7);
}

TEST(FatCodec, SpecialValues) {
    struct Case {
        bool twelveBit;
        std::uint16_t value;
        bool end, bad, free;
    };
    // The values sit on both sides of each limit: 0xFF6 is still an ordinary link, 0xFF7 is bad,
    // 0xFF8 and above end the chain. The width decides the meaning, so 0x0FF8 is an ordinary
    // cluster number in a 16-bit table.
    for (const Case& c : {Case{true, 0x000, false, false, true}, Case{true, 0xFF6, false, false, false},
                          Case{true, 0xFF7, false, true, false}, Case{true, 0xFF8, true, false, false},
                          Case{true, 0xFFF, true, false, false}, Case{false, 0x0FF8, false, false, false},
                          Case{false, 0xFFF7, false, true, false}, Case{false, 0xFFF8, true, false, false},
                          Case{false, 0xFFFF, true, false, false}}) {
        const dos::FatCodec codec(c.twelveBit);
        SCOPED_TRACE(std::to_string(c.twelveBit ? 12 : 16) + " bits, value " + std::to_string(c.value));
        EXPECT_EQ(codec.isEnd(c.value), c.end);
        EXPECT_EQ(codec.isBad(c.value), c.bad);
        EXPECT_EQ(dos::FatCodec::isFree(c.value), c.free);
    }
    EXPECT_EQ(dos::FatCodec(true).endMark(), 0xFFF);
    EXPECT_EQ(dos::FatCodec(false).endMark(), 0xFFFF);
    // The FAT12/FAT16 line as DOS draws it.
    EXPECT_TRUE(dos::FatCodec::forClusters(4085).twelveBit());
    // Together with the line above this pins the switch exactly: 4085 clusters still take 12-bit
    // entries, one more takes 16-bit ones. A comparison off by one fails one of the two.
    EXPECT_FALSE(dos::FatCodec::forClusters(4086).twelveBit());
}

// The walk gets raw links and no codec. The end and bad marks used here lie beyond cluster 11, so
// a range check is enough to stop at them. A cluster that comes up again ends the chain without
// being listed twice.
TEST(WalkChain, StopsWhereTheChainNamesNoClusterOrComesBack) {
    // Ten clusters (2 .. 11); links by cluster.
    struct Case {
        const char* title;
        std::vector<std::uint16_t> links;  // index k - 2
        std::uint32_t first;
        std::vector<std::uint32_t> chain;
    };
    const std::vector<Case> cases{
        {"end mark", {3, 4, 0xFFFF, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 3, 4}},
        {"free link", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 3}},
        {"bad link", {0xFFF7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2}},
        {"link 1", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2}},
        {"past the last cluster", {12, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2}},
        {"a loop", {3, 4, 2, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 3, 4}},
        {"onto itself", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2}},
        {"start 0", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
        {"start past the end", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, {}},
        {"every cluster", {3, 4, 5, 6, 7, 8, 9, 10, 11, 2}, 2, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    dos::ChainScratch scratch;
    // The second round repeats the same chains on the same scratch. A mark left over from an
    // earlier walk would make a cluster look already visited and cut the chain short.
    for (int round = 0; round < 2; ++round)  // the scratch serves walk after walk
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            // There is no bounds check here, so the walk must test a cluster's range before asking
            // for its link: k = 0 or k = 12 would index outside the ten links.
            const auto linkOf = [&](std::uint32_t k) { return c.links[k - 2]; };
            EXPECT_EQ(dos::walkChain(c.first, 10, linkOf, scratch), c.chain);
        }
}

// Long chains: the walk checks a short chain against itself and only then
// takes its stamps, so a loop must be caught on either side of that step.
TEST(WalkChain, LongChainsEndAtTheSameRules) {
    const std::uint32_t count = 200;  // clusters 2 .. 201
    struct Case {
        const char* title;
        std::uint32_t length;  // clusters 2 .. length + 1 in a row
        std::uint32_t back;    // the last one's link: 0 an end mark, else a cluster
        std::size_t walked;
    };
    // A loop's expected length counts each cluster once. With length 40 and back 20, clusters 2 to
    // 41 follow each other and 41 links to 20, which was already walked, so 40 clusters come back.
    const std::vector<Case> cases{
        {"31 clusters", 31, 0, 31},
        {"32 clusters", 32, 0, 32},
        {"33 clusters", 33, 0, 33},
        {"every cluster", count, 0, count},
        {"loop of 32 to the start", 32, 2, 32},
        {"loop of 33 to the start", 33, 2, 33},
        {"loop of 40 into the middle", 40, 20, 40},
        {"loop of 150 to the start", 150, 2, 150},
        {"loop of 150 to its last", 150, 151, 150},
    };
    dos::ChainScratch scratch;
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            // The return type is spelled out because the two returns differ: the conditional
            // yields an int, the cast above it a 16-bit value, and deduction would fail.
            const auto linkOf = [&](std::uint32_t k) -> std::uint16_t {
                if (k < c.length + 1) return static_cast<std::uint16_t>(k + 1);
                return c.back == 0 ? 0xFFFF : static_cast<std::uint16_t>(c.back);
            };
            std::vector<std::uint32_t> expected(c.walked);
            for (std::size_t i = 0; i < c.walked; ++i) expected[i] = static_cast<std::uint32_t>(2 + i);
            EXPECT_EQ(dos::walkChain(2, count, linkOf, scratch), expected);
        }
}

// The walk that keeps no list of the clusters walked (quenz's, through its
// windows): the same stop rules, but a loop is walked round until
// clusterCount clusters; every cluster reached has its link asked for once.
TEST(WalkChainCounted, StopsWhereTheChainNamesNoClusterOrAfterClusterCount) {
    // Ten clusters (2 .. 11); links by cluster.
    struct Case {
        const char* title;
        std::vector<std::uint16_t> links;  // index k - 2
        std::uint32_t first;
        std::vector<std::uint32_t> asked;  // the clusters whose link was asked for, in order
    };
    const std::vector<Case> cases{
        {"end mark", {3, 4, 0xFFFF, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 3, 4}},
        {"12-bit end mark", {3, 0xFF8, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 3}},
        {"free link", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 3}},
        {"link 1", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2}},
        {"past the last cluster", {0, 0, 0, 0, 0, 0, 0, 0, 0, 12}, 11, {11}},
        {"a loop, walked round", {3, 4, 2, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 3, 4, 2, 3, 4, 2, 3, 4, 2}},
        {"onto itself", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"start 1", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}},
        {"start past the end", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, {}},
        {"every cluster", {3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFFFF}, 2, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    // This walk can't see that it has come back, so clusterCount is what ends a loop: 2, 3, 4 go
    // round until ten links have been asked for, the last one being cluster 2's again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::uint32_t> asked;
        // The callback records its own calls, since the order and number of requests are what is
        // compared. A start outside 2 to 11 must give no call at all.
        dos::walkChainCounted(c.first, 10, [&](std::uint32_t k) {
            asked.push_back(k);
            return c.links[k - 2];
        });
        EXPECT_EQ(asked, c.asked);
    }
}

// The block is compared with literal bytes before it is decoded, so an encoder and decoder that
// share the same mistake can't pass by agreeing with each other.
TEST(ParameterBlock, FieldsByName) {
    dos::DriveParameters p;
    p.drive = 2;
    p.bytesPerSector = 512;
    p.sectorsPerCluster = 8;
    p.reservedSectors = 1;
    p.fatCount = 2;
    p.rootEntries = 512;
    // The two bytes differ, so swapped byte order would show. The root directory would end at
    // sector 0x81 + 32 = 0xA1, so this value also shows that the field is written as given, not
    // worked out from the others.
    p.firstDataSector = 0x0123;
    p.clusterCount = 0x4000;
    p.sectorsPerFat = 0x40;
    p.firstRootSector = 0x81;
    p.media = 0xF8;
    const auto b = encodeParameterBlock(p);
    // Some fields are stored in another form. Eight sectors per cluster become 7 (one less) and 3
    // (the shift, 1 << 3 = 8), and the cluster count 0x4000 becomes 0x4001, the highest cluster
    // number. Words have their low byte first.
    const Bytes expected{0x02, 0x00, 0x00, 0x02, 0x07, 0x03, 0x01, 0x00, 0x02, 0x00, 0x02,
                         0x23, 0x01, 0x01, 0x40, 0x40, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0xF8, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(b.begin(), b.end()), expected);
    // Decoding has to undo the stored forms: 7 becomes 8 sectors per cluster again, and 0x4001
    // becomes 0x4000 clusters.
    const dos::DriveParameters back = dos::decodeParameterBlock(b);
    EXPECT_EQ(back.drive, 2);
    EXPECT_EQ(back.bytesPerSector, 512);
    EXPECT_EQ(back.sectorsPerCluster, 8);
    EXPECT_EQ(back.reservedSectors, 1);
    EXPECT_EQ(back.fatCount, 2);
    EXPECT_EQ(back.rootEntries, 512);
    EXPECT_EQ(back.firstDataSector, 0x0123);
    EXPECT_EQ(back.clusterCount, 0x4000);
    EXPECT_EQ(back.sectorsPerFat, 0x40);
    EXPECT_EQ(back.firstRootSector, 0x81);
    EXPECT_EQ(back.media, 0xF8);
}

TEST(DirectoryEntry, OneLongNameRule) {
    struct Case {
        std::uint8_t attributes;
        bool longName;
    };
    // The top two bits don't count, but the lower six must be exactly 0x0F: 0xCF & 0x3F is 0x0F,
    // while 0x1F and 0x2F each carry one bit too many.
    for (const Case& c : {Case{0x0F, true}, Case{0x4F, true}, Case{0x8F, true}, Case{0xCF, true}, Case{0x1F, false},
                          Case{0x2F, false}, Case{0x0E, false}, Case{0x08, false}, Case{0x00, false}}) {
        SCOPED_TRACE(std::to_string(c.attributes));
        EXPECT_EQ(dos::isLongNameAttributes(c.attributes), c.longName);
        // Apart from the first byte the entry is zero, so only the attribute byte differs from
        // case to case. The entry's own answer must match that of the free function.
        std::uint8_t entry[dos::entrySize] = {'X'};
        entry[dos::entryAttributes] = c.attributes;
        EXPECT_EQ(dos::DirectoryEntry{entry}.longName(), c.longName);
    }
}

TEST(DosTimestamp, ClampsToTheYearsADirectoryEntryHolds) {
    struct Case {
        int year, month, day, hour, minute, second;
        // Time packs hour, minute and second / 2 from bits 11, 5 and 0, so 15 seconds are stored
        // as 7 and 59 as 29. Date packs year - 1980, month and day from bits 9, 5 and 0. Seven
        // bits for the year reach 127, which is 2107.
        std::uint16_t time, date;
    };
    for (const Case& c :
         {Case{1979, 12, 31, 23, 59, 58, 0, (1 << 5) | 1},  // before 1980: 1980-01-01 00:00
          Case{1980, 1, 1, 0, 0, 0, 0, (1 << 5) | 1},
          Case{2024, 2, 29, 13, 14, 15, (13 << 11) | (14 << 5) | 7, ((2024 - 1980) << 9) | (2 << 5) | 29},
          Case{2107, 12, 31, 23, 59, 59, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
          Case{2110, 6, 1, 10, 0, 0, (23 << 11) | (59 << 5) | 29,
               (127 << 9) | (12 << 5) | 31}}) {  // after 2107: its last moment
        SCOPED_TRACE(std::to_string(c.year));
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        // A negative value lets mktime work out daylight saving time itself. The zero from t{}
        // would claim standard time and could shift the hour in some zones.
        t.tm_isdst = -1;
        // mktime reads the fields as local time, so the expected hours hold only if the stamp is
        // made in local time too.
        const dos::DosTimestamp stamp = dos::dosTimestamp(std::mktime(&t));
        EXPECT_EQ(stamp.time, c.time);
        EXPECT_EQ(stamp.date, c.date);
    }
}

}  // namespace
