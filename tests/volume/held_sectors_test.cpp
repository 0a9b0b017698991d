// SPDX-License-Identifier: MIT
// File data held over sectors a file had: sectors held in any order are
// found again with their bytes, sectors that follow one another on the
// volume make one run, and a gap keeps two, whichever was asked last.
#include "volume/held_sectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tests/support/case_names.h"

namespace {

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

constexpr std::uint32_t bps = 4;

// One sector whose bytes all name `sector`.
std::vector<std::uint8_t> sectorBytes(std::uint32_t sector) {
    return std::vector<std::uint8_t>(bps, static_cast<std::uint8_t>(sector));
}

// The bytes the sectors from `first` on should hold, `count` of them.
std::vector<std::uint8_t> expectedFrom(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t s = first; s < first + count; ++s) {
        const std::vector<std::uint8_t> one = sectorBytes(s);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// Each run forEachRun gives, as (first sector, its bytes).
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runsOf(const dos::HeldSectors& held) {
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runs;
    held.forEachRun([&](std::uint32_t first, std::span<const std::uint8_t> bytes) {
        runs.emplace_back(first, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return true;
    });
    return runs;
}

struct HoldOrder {
    const char* name;
    std::vector<std::uint32_t> sectors;  // held in this order
};

class HeldSectorsOrder : public ::testing::TestWithParam<HoldOrder> {};

TEST_P(HeldSectorsOrder, NeighbouringSectorsAreOneRunWithEverySectorInPlace) {
    dos::HeldSectors held(bps);
    for (const std::uint32_t s : GetParam().sectors) {
        const std::span<std::uint8_t> given = held.hold(s, sectorBytes(s));
        // What hold gives back is what from gives for the sector.
        const std::span<std::uint8_t> found = held.from(s);
        EXPECT_EQ(given.data(), found.data());
        EXPECT_EQ(given.size(), found.size());
    }
    EXPECT_EQ(held.bytes(), GetParam().sectors.size() * bps);
    const std::uint32_t first = 10;
    const auto count = static_cast<std::uint32_t>(GetParam().sectors.size());
    for (std::uint32_t s = first; s < first + count; ++s) {
        const std::span<const std::uint8_t> from = held.from(s);
        EXPECT_EQ(std::vector<std::uint8_t>(from.begin(), from.end()), expectedFrom(s, first + count - s))
            << "from sector " << s;
    }
    EXPECT_TRUE(held.from(first - 1).empty());
    EXPECT_TRUE(held.from(first + count).empty());
    const auto runs = runsOf(held);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, first);
    EXPECT_EQ(runs[0].second, expectedFrom(first, count));
}

INSTANTIATE_TEST_SUITE_P(Orders, HeldSectorsOrder,
                         ::testing::Values(HoldOrder{"Ascending", {10, 11, 12, 13}},
                                           HoldOrder{"Descending", {13, 12, 11, 10}},
                                           HoldOrder{"GapFilledLast", {10, 11, 13, 14, 12}},
                                           HoldOrder{"Scattered", {12, 10, 14, 11, 13}}),
                         caseName<HoldOrder>);

TEST(HeldSectors, AGapKeepsTwoRunsWhicheverWasFoundLast) {
    dos::HeldSectors held(bps);
    for (const std::uint32_t s : {20u, 21u, 30u, 31u, 32u}) held.hold(s, sectorBytes(s));
    // Asked by turns, as a table's windows written and read again are.
    for (int round = 0; round < 2; ++round) {
        const std::span<const std::uint8_t> second = held.from(31);
        EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.end()), expectedFrom(31, 2));
        const std::span<const std::uint8_t> first = held.from(20);
        EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.end()), expectedFrom(20, 2));
        EXPECT_TRUE(held.from(22).empty());
        EXPECT_TRUE(held.from(29).empty());
        EXPECT_TRUE(std::as_const(held).from(33).empty());
    }
    EXPECT_TRUE(held.overlaps(22, 30));
    EXPECT_FALSE(held.overlaps(22, 29));
    const auto runs = runsOf(held);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::make_pair(20u, expectedFrom(20, 2)));
    EXPECT_EQ(runs[1], std::make_pair(30u, expectedFrom(30, 3)));
    // A change through from() is what the run holds afterwards.
    held.from(32)[0] = 0xAA;
    EXPECT_EQ(std::as_const(held).from(30)[2 * bps], 0xAA);

    held.clear();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.bytes(), 0u);
    EXPECT_TRUE(held.from(20).empty());
    EXPECT_TRUE(held.from(31).empty());
}

}  // namespace
