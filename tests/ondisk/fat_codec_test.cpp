// SPDX-License-Identifier: MIT
// dos::FatCodec and the view of a table (dos::FatView, dos::FatTable)
// against hand-worked bytes and against the tests' own image reader
// (tests/support/fat_image.h): 12-bit entries of odd and even
// clusters, 16-bit entries, the first and last clusters a volume can have,
// and the end-mark and bad-cluster rules at their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "ondisk/fat_codec.h"
#include "ondisk/fat_view.h"
#include "tests/support/recovery_check.h"
#include "tests/support/fat_image.h"
#include "tests/support/test_environment.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fat_image = vorn_test::fat_image;

// Setting one entry writes exactly these bytes at exactly this offset; every
// other byte of a table filled with `fill` stays as it was, and get() gives
// the value back.
TEST(FatCodec, SetWritesTheBytesOfOneEntryOnly) {
    struct Case {
        const char* title;
        bool twelveBit;
        std::uint32_t cluster;
        std::uint16_t value;
        std::uint8_t fill;
        std::uint32_t offset;           // of the first byte written
        std::vector<std::uint8_t> now;  // the bytes there afterwards
    };
    const Case cases[] = {
        // 12 bits: an even cluster owns a whole byte and the low nibble of the next.
        {"even cluster 2", true, 2, 0xABC, 0x00, 3, {0xBC, 0x0A}},
        {"even cluster keeps its odd neighbour's nibble", true, 2, 0xABC, 0xFF, 3, {0xBC, 0xFA}},
        // ... an odd one the high nibble of a byte and the whole next byte.
        {"odd cluster 3", true, 3, 0xABC, 0x00, 4, {0xC0, 0xAB}},
        {"odd cluster keeps its even neighbour's nibble", true, 3, 0xABC, 0xFF, 4, {0xCF, 0xAB}},
        {"cluster 0 (the media byte's entry)", true, 0, 0xFF0, 0x00, 0, {0xF0, 0x0F}},
        {"cluster 1", true, 1, 0xFFF, 0x00, 1, {0xF0, 0xFF}},
        {"odd last cluster of the largest FAT12", true, 4085, 0x123, 0x55, 6127, {0x35, 0x12}},
        {"even last cluster of the largest FAT12", true, 4086, 0x123, 0x55, 6129, {0x23, 0x51}},
        {"only 12 bits are kept", true, 4, 0xFFF7, 0x00, 6, {0xF7, 0x0F}},
        // 16 bits: two whole bytes, low byte first, whatever the parity.
        {"16-bit cluster 2", false, 2, 0xABCD, 0x11, 4, {0xCD, 0xAB}},
        {"16-bit odd cluster", false, 3, 0xFFF7, 0x11, 6, {0xF7, 0xFF}},
        {"16-bit last cluster of the largest FAT16", false, 65525, 0xFFFF, 0x11, 131050, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const dos::FatCodec codec(c.twelveBit);
        // Exactly as large as the cluster needs: under the sanitizers a
        // byte touched past the entry is caught.
        Bytes fat(codec.bytesFor(c.cluster), c.fill);
        ASSERT_EQ(fat.size(), c.offset + 2u);
        dos::FatTable(fat, codec).set(c.cluster, c.value);
        Bytes expected(fat.size(), c.fill);
        expected[c.offset] = c.now[0];
        expected[c.offset + 1] = c.now[1];
        EXPECT_EQ(fat, expected);
        EXPECT_EQ(dos::FatView(fat, codec).get(c.cluster), c.twelveBit ? (c.value & 0x0FFF) : c.value);
        EXPECT_EQ(fat_image::tableEntry(fat, 0, c.twelveBit, c.cluster), dos::FatView(fat, codec).get(c.cluster));
    }
}

// Every entry of a table written in an order that crosses every shared byte
// both ways, then half of them written again: each reads back as last set,
// as the independent reader also finds.
TEST(FatCodec, NeighboursSharingABytePairStayApart) {
    for (const bool twelveBit : {true, false}) {
        SCOPED_TRACE(twelveBit ? "12-bit" : "16-bit");
        const dos::FatCodec codec(twelveBit);
        const std::uint32_t last = 301;
        Bytes fat(codec.bytesFor(last), 0);
        auto valueFor = [&](std::uint32_t k, std::uint32_t round) {
            return static_cast<std::uint16_t>((k * 2654435761u + round * 977u) & (twelveBit ? 0x0FFF : 0xFFFF));
        };
        for (std::uint32_t k = last + 1; k-- > 0;) dos::FatTable(fat, codec).set(k, valueFor(k, 0));
        for (std::uint32_t k = 1; k <= last; k += 2) dos::FatTable(fat, codec).set(k, valueFor(k, 1));
        for (std::uint32_t k = 0; k <= last; ++k) {
            const std::uint16_t want = valueFor(k, k & 1);
            ASSERT_EQ(dos::FatView(fat, codec).get(k), want) << "cluster " << k;
            ASSERT_EQ(fat_image::tableEntry(fat, 0, twelveBit, k), want) << "cluster " << k;
        }
    }
}

// The special values, at the edges where an off-by-one would move them.
TEST(FatCodec, EndMarksAndTheBadClusterAtTheirEdges) {
    struct Case {
        bool twelveBit;
        std::uint16_t value;
        bool end, bad;
    };
    const Case cases[] = {
        {true, 0x002, false, false},   {true, 0xFF6, false, false},   {true, 0xFF7, false, true},
        {true, 0xFF8, true, false},    {true, 0xFFE, true, false},    {true, 0xFFF, true, false},
        {false, 0x0FF7, false, false}, {false, 0x0FF8, false, false}, {false, 0x0FFF, false, false},
        {false, 0xFFF6, false, false}, {false, 0xFFF7, false, true},  {false, 0xFFF8, true, false},
        {false, 0xFFFF, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.twelveBit ? "12-bit " : "16-bit ") + std::to_string(c.value));
        const dos::FatCodec codec(c.twelveBit);
        EXPECT_EQ(codec.isEnd(c.value), c.end);
        EXPECT_EQ(codec.isBad(c.value), c.bad);
    }
    // What is written as the end of a chain reads back as an end, and a bad
    // mark written through the codec as bad, for odd and even clusters.
    for (const bool twelveBit : {true, false}) {
        const dos::FatCodec codec(twelveBit);
        const std::uint16_t badMark = twelveBit ? 0x0FF7 : 0xFFF7;
        Bytes fat(codec.bytesFor(7), 0);
        for (std::uint32_t k = 2; k <= 7; ++k) dos::FatTable(fat, codec).set(k, (k & 1) ? codec.endMark() : badMark);
        for (std::uint32_t k = 2; k <= 7; ++k) {
            EXPECT_EQ(codec.isEnd(dos::FatView(fat, codec).get(k)), (k & 1) != 0) << k;
            EXPECT_EQ(codec.isBad(dos::FatView(fat, codec).get(k)), (k & 1) == 0) << k;
        }
    }
}

// The free count against one get() per cluster, over tables of both widths
// sized exactly to their last cluster (so that under the sanitizers a read
// past it is caught): odd and even last clusters, sizes on both sides of
// the four-entry words and of a round of them, and entries that are free
// only in part of their bits (one byte, one nibble, the top bit), reserved,
// bad and end values beside free ones, the last entry free or not. With a
// bound the count is exact below it and reaches it when there are enough.
TEST(FatCodec, FreeCountAgreesWithOneLookPerCluster) {
    const auto plainCount = [](const dos::FatCodec& codec, const Bytes& fat, std::uint32_t last) {
        std::uint32_t free = 0;
        const dos::FatView view(fat, codec);
        for (std::uint32_t k = 2; k <= last; ++k) free += view.get(k) == 0 ? 1 : 0;
        return free;
    };
    // Values that are not free: each single bit (so that every bit of an
    // entry, in either of its bytes, is looked at), and the special ones.
    const auto usedValues = [](bool twelveBit) {
        std::vector<std::uint16_t> values;
        for (unsigned bit = 0; bit < (twelveBit ? 12u : 16u); ++bit)
            values.push_back(static_cast<std::uint16_t>(1u << bit));
        for (const unsigned special : {0xFFF7u, 0xFFF8u, 0xFFFFu})
            values.push_back(static_cast<std::uint16_t>(twelveBit ? special & 0x0FFFu : special));
        return values;
    };
    struct Fill {
        const char* title;
        std::uint32_t everyNth;  // a used entry at every nth cluster (0: none, 1: all)
        bool lastUsed;
    };
    const Fill fills[] = {
        {"all free", 0, false},           {"all used", 1, true},
        {"every second used", 2, false},  {"every third used", 3, true},
        {"every seventh used", 7, false}, {"only the last used", 0, true},
    };
    const std::uint32_t lasts[] = {2, 3, 4, 5, 6, 7, 8, 9, 1025, 1026, 1027, 1028, 1029, 4085, 4086};
    const std::uint32_t lasts16[] = {1030, 1031, 32769, 65524, 65525, 65526};
    for (const bool twelveBit : {true, false}) {
        const dos::FatCodec codec(twelveBit);
        const std::vector<std::uint16_t> used = usedValues(twelveBit);
        std::vector<std::uint32_t> lastClusters(std::begin(lasts), std::end(lasts));
        if (!twelveBit) lastClusters.insert(lastClusters.end(), std::begin(lasts16), std::end(lasts16));
        for (const std::uint32_t last : lastClusters) {
            for (const Fill& f : fills) {
                SCOPED_TRACE(std::string(twelveBit ? "12-bit" : "16-bit") + ", last cluster " + std::to_string(last) +
                             ", " + f.title);
                Bytes fat(codec.bytesFor(last), 0);
                // Entries 0 and 1 and the bytes they share with cluster 2
                // are set as a FAT has them.
                dos::FatTable(fat, codec).set(0, twelveBit ? 0x0FF8 : 0xFFF8);
                dos::FatTable(fat, codec).set(1, codec.endMark());
                for (std::uint32_t k = 2; k <= last; ++k) {
                    const bool inUse = (f.everyNth != 0 && k % f.everyNth == 0) || (k == last && f.lastUsed);
                    // Every value at odd and at even clusters.
                    const std::size_t n = used.size();
                    dos::FatTable(fat, codec).set(k, inUse ? used[(k + k / n) % n] : 0);
                }
                const std::uint32_t plain = plainCount(codec, fat, last);
                ASSERT_EQ(dos::FatView(fat, codec).countFree(last), plain);
                for (const std::uint32_t enough : {0u, 1u, plain - 1, plain, plain + 1, plain + 1000}) {
                    if (enough > plain + 1000) continue;  // plain - 1 of a count of zero
                    const std::uint32_t bounded = dos::FatView(fat, codec).countFree(last, enough);
                    if (plain < enough)
                        ASSERT_EQ(bounded, plain) << "bound " << enough;
                    else
                        ASSERT_GE(bounded, enough) << "bound " << enough;
                    ASSERT_LE(bounded, plain) << "bound " << enough;
                }
            }
        }
    }
}

// The FAT of volumes that mkfs.fat made and mtools filled (fragmented files,
// both copies): the codec reads every entry as the independent reader does,
// and the chains end where the files do.
TEST(FatCodec, ReadsTheFatThatMtoolsWrote) {
    struct Case {
        const char* title;
        std::vector<std::string> mkfs;
        std::uint64_t kib;
    };
    for (const Case& c : {Case{"FAT12", {"-F", "12"}, 1440}, Case{"FAT16", {"-F", "16", "-s", "1"}, 8192}}) {
        SCOPED_TRACE(c.title);
        vorn_test::TestEnvironment env;
        recovery_check::Filler filler(env);
        const auto image = env.makeImage("a.img", c.mkfs, c.kib);
        env.addDrive('A', image);
        const fat_image::Layout l = fat_image::layoutOf(vorn_test::readBytes(image));
        filler.makeGaps("A:/PADS", 6, l.bytesPerCluster());
        filler.put("A:", {{"FRAG.TXT", 5 * l.bytesPerCluster() + 1}, {"SMALL.TXT", 10}});
        ASSERT_FALSE(::testing::Test::HasFailure());
        const Bytes bytes = vorn_test::readBytes(image);
        ASSERT_EQ(l.fat12(), c.mkfs[1] == "12");
        const dos::FatCodec codec(l.fat12());
        for (std::uint32_t copy = 0; copy < l.fatCount; ++copy) {
            const std::span<const std::uint8_t> fat(bytes.data() + l.fatOffset(copy), l.fatBytes());
            const dos::FatView view(fat, codec);
            for (std::uint32_t k = 0; k <= l.lastCluster(); ++k)
                ASSERT_EQ(view.get(k), fat_image::fatEntry(bytes, l, copy, k)) << "copy " << copy << " cluster " << k;
        }
        const auto frag = fat_image::findEntry(bytes, l, "FRAG.TXT");
        ASSERT_TRUE(frag.has_value());
        const std::vector<std::uint32_t> chain = fat_image::chainOf(bytes, l, frag->startCluster());
        ASSERT_EQ(chain.size(), 6u);
        const std::span<const std::uint8_t> fat(bytes.data() + l.fatOffset(), l.fatBytes());
        const dos::FatView view(fat, codec);
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_EQ(view.get(chain[i]), chain[i + 1]);
        EXPECT_TRUE(codec.isEnd(view.get(chain.back())));
        EXPECT_NE(chain[1], chain[0] + 1) << "the file was meant to be fragmented";
    }
}

}  // namespace

// ---- 32-bit entries ------------------------------------------------------------

namespace {

// A 32-bit entry holds a 28-bit link; a write keeps the top four bits.
TEST(FatCodec32, LinksAreTheLow28BitsAndWritesKeepTheTop4) {
    const dos::FatCodec codec = dos::FatCodec::forClusters(65525);
    ASSERT_TRUE(codec.wide());
    EXPECT_FALSE(dos::FatCodec::forClusters(65524).wide());
    EXPECT_EQ(codec.linkOffset(70000), 280000u);
    EXPECT_EQ(codec.bytesFor(10), 44u);
    std::vector<std::uint8_t> bytes(16, 0);
    bytes[12] = 0x11;
    bytes[15] = 0xA0;  // reserved bits of cluster 3's entry
    const dos::FatTable table(bytes, codec);
    table.set(3, 0x0FFFFFFF);
    EXPECT_EQ(bytes[12], 0xFF);
    EXPECT_EQ(bytes[15], 0xAF);
    EXPECT_EQ(table.get(3), 0x0FFFFFFFu);
    EXPECT_TRUE(codec.isEnd(table.get(3)));
    table.set(3, 0x12345678);
    EXPECT_EQ(table.get(3), 0x02345678u);
    EXPECT_EQ(bytes[15], 0xA2);
    EXPECT_TRUE(codec.isBad(0x0FFFFFF7));
    EXPECT_FALSE(codec.isEnd(0x0FFFFFF7));
    EXPECT_TRUE(codec.isEnd(0x0FFFFFF8));
    // A free entry is one whose link is 0, whatever its top bits.
    EXPECT_EQ(dos::FatView(bytes, codec).countFree(3), 1u);
}

}  // namespace
