// SPDX-License-Identifier: MIT
// The view of a piece of a table (a window, or an entry's two bytes):
// the same links as over the whole table, and setting one changes the same
// bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "ondisk/fat_codec.h"
#include "ondisk/fat_view.h"

namespace {

TEST(FatCodecWindow, GivesAndSetsWhatTheWholeTableDoes) {
    std::mt19937 random(14);
    for (const bool twelveBit : {true, false}) {
        const dos::FatCodec codec(twelveBit);
        const std::uint32_t last = 600;
        std::vector<std::uint8_t> whole(codec.bytesFor(last));
        const dos::FatView table(whole, codec);
        for (std::uint8_t& b : whole) b = static_cast<std::uint8_t>(random());
        // Windows of 7 bytes: a 12-bit entry lies in two of them every so often.
        const std::uint32_t width = 7;
        for (std::uint32_t k = 2; k <= last; ++k) {
            const std::uint32_t e = codec.linkOffset(k);
            const std::uint32_t base = e / width * width;
            std::vector<std::uint8_t> window(whole.begin() + base,
                                             whole.begin() + std::min<std::size_t>(base + width + 1, whole.size()));
            ASSERT_EQ(dos::FatView(window, codec, base).get(k), table.get(k)) << twelveBit << " cluster " << k;
            std::vector<std::uint8_t> entry{whole[e], whole[e + 1]};
            ASSERT_EQ(dos::FatView(entry, codec, e).get(k), table.get(k)) << twelveBit << " cluster " << k;

            const auto value = static_cast<std::uint16_t>(random());
            std::vector<std::uint8_t> expected = whole;
            dos::FatTable(expected, codec).set(k, value);
            dos::FatTable(entry, codec, e).set(k, value);
            EXPECT_EQ(entry[0], expected[e]) << twelveBit << " cluster " << k;
            EXPECT_EQ(entry[1], expected[e + 1]) << twelveBit << " cluster " << k;
            dos::FatTable(window, codec, base).set(k, value);
            EXPECT_TRUE(std::equal(window.begin(), window.end(), expected.begin() + base))
                << twelveBit << " cluster " << k;
        }
    }
}

}  // namespace
