// SPDX-License-Identifier: MIT
// The order in which links that join new clusters to chains' ends on the
// medium reach it: in every state a power cut may leave, each chain ends
// in an end mark in every FAT copy and never runs into a free cluster,
// also where the new clusters' entries lie in a sector that holds another
// chain's join.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ondisk/bytes.h"
#include "storage/block_device.h"
#include "tests/support/case_names.h"
#include "tests/support/crash_states.h"
#include "tests/support/test_environment.h"
#include "volume/volume.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image in memory whose writes and flushes are recorded as a journal.
class JournalDevice final : public dos::BlockDevice {
public:
    explicit JournalDevice(Bytes bytes) : memory_(std::move(bytes)) {}
    bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override { return memory_.read(offset, buffer); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) override {
        journal_.epochs.back().push_back(vorn_test::RecordedWrite{offset, Bytes(buffer.begin(), buffer.end())});
        return memory_.write(offset, buffer);
    }
    bool flush() override {
        journal_.epochs.emplace_back();
        ++journal_.flushes;
        return true;
    }
    std::uint64_t size() const override { return memory_.size(); }
    bool lock(bool) override { return true; }
    void unlock() override {}
    bool writable() const override { return true; }

    const vorn_test::WriteJournal& journal() const { return journal_; }

private:
    dos::MemoryDevice memory_;
    vorn_test::WriteJournal journal_;
};

// A FAT12 or FAT16 image's geometry, from its boot sector.
struct Geometry {
    Geometry(const Bytes& b, bool isFat12)
        : fat12(isFat12),
          bps(dos::load16(b.data() + 11)),
          reserved(dos::load16(b.data() + 14)),
          fats(b[16]),
          rootEntries(dos::load16(b.data() + 17)),
          spf(dos::load16(b.data() + 22)) {}
    bool fat12;
    std::uint32_t bps, reserved, fats, rootEntries, spf;
    // The FAT sector that holds the first byte of cluster k's entry.
    std::uint32_t sectorOf(std::uint32_t k) const { return (fat12 ? k * 3 / 2 : k * 2) / bps; }
    // Cluster k's entry in copy `copy`, an end mark as FAT16's.
    std::uint32_t link(const Bytes& b, std::uint32_t copy, std::uint32_t k) const {
        const std::uint8_t* fat = b.data() + std::size_t{reserved + copy * spf} * bps;
        if (!fat12) return dos::load16(fat + std::size_t{k} * 2);
        const std::uint16_t w = dos::load16(fat + std::size_t{k} * 3 / 2);
        const std::uint32_t v = (k & 1) != 0 ? w >> 4 : w & 0xFFFu;
        return v >= 0xFF8 ? v | 0xF000 : v;
    }
    // The start cluster of the root's entry named `name11`.
    std::optional<std::uint32_t> start(const Bytes& b, const char* name11) const {
        const std::size_t root = std::size_t{reserved + fats * spf} * bps;
        for (std::uint32_t i = 0; i < rootEntries; ++i) {
            const std::uint8_t* e = b.data() + root + std::size_t{i} * 32;
            if (std::string(reinterpret_cast<const char*>(e), 11) == name11) return dos::load16(e + 26);
        }
        return std::nullopt;
    }
    // Empty when the chain from `first` ends in an end mark in copy `copy`;
    // otherwise what it runs into.
    std::string chainFault(const Bytes& b, std::uint32_t copy, std::uint32_t first) const {
        std::uint32_t k = first;
        for (std::uint32_t steps = 0; steps < 100000; ++steps) {
            const std::uint32_t v = link(b, copy, k);
            if (v >= 0xFFF8) return {};
            if (v < 2) return "cluster " + std::to_string(k) + " of the chain is free";
            k = v;
        }
        return "the chain loops";
    }
};

struct JoinCase {
    std::string name;
    bool fat12;
    std::uint64_t sizeKiB;
    std::uint32_t fillClusters;  // between A's cluster and B's
};

class ChainJoinOrder : public ::testing::TestWithParam<JoinCase> {};

// Two files grow by a cluster each in one write of the FAT: A's end lies
// in the FAT's first sector, B's in a later one, and both new clusters'
// entries beside B's join.
TEST_P(ChainJoinOrder, NoCrashStateLeavesAChainRunningIntoAFreeCluster) {
    const JoinCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const auto image = env.makeImage("join.img", {"-F", c.fat12 ? "12" : "16", "-s", "1"}, c.sizeKiB);
    env.addDrive('A', image);
    env.putFile("A:/A.TXT", std::string(512, 'a'));
    env.putFile("A:/FILL.BIN", std::string(std::size_t{c.fillClusters} * 512, 'f'));
    env.putFile("A:/B.TXT", std::string(512, 'b'));
    const Bytes before = vorn_test::readBytes(image);
    const Geometry g(before, c.fat12);
    const std::optional<std::uint32_t> a = g.start(before, "A       TXT");
    const std::optional<std::uint32_t> b = g.start(before, "B       TXT");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(g.sectorOf(*a), 0u);
    ASSERT_EQ(g.sectorOf(*b), 1u);
    ASSERT_EQ(g.sectorOf(*b + 2), 1u);

    JournalDevice device(before);
    std::string error;
    std::unique_ptr<dos::Volume> volume = dos::Volume::mount(device, error);
    ASSERT_TRUE(volume) << error;
    const std::uint32_t newA = volume->allocateCluster(*b + 1, false);
    ASSERT_NE(newA, 0u);
    volume->setFatLink(*a, newA);
    const std::uint32_t newB = volume->allocateCluster(newA + 1, false);
    ASSERT_NE(newB, 0u);
    volume->setFatLink(*b, newB);
    ASSERT_TRUE(volume->flushFat());

    std::size_t states = 0;
    vorn_test::forEachCrashState(before, device.journal(), 7, 64, [&](const std::string& state, const Bytes& cut) {
        ++states;
        for (std::uint32_t copy = 0; copy < g.fats; ++copy)
            for (const std::uint32_t first : {*a, *b}) {
                const std::string fault = g.chainFault(cut, copy, first);
                EXPECT_TRUE(fault.empty())
                    << state << ": copy " << copy + 1 << ", chain from " << first << ": " << fault;
            }
    });
    EXPECT_GT(states, 1u);
}

INSTANTIATE_TEST_SUITE_P(Fats, ChainJoinOrder,
                         ::testing::Values(JoinCase{"Fat12", true, 1440, 397}, JoinCase{"Fat16", false, 8192, 297}),
                         vorn_test::caseName<JoinCase>);

}  // namespace
