// SPDX-License-Identifier: MIT
// The volume layer on volumes held in memory, where single bytes of a FAT or
// directory can be damaged at will, and the services on images whose FAT
// has been damaged: every walk ends, and nothing outside the FAT, the volume
// or a buffer is touched (the suite also runs under the sanitizers).
#include "volume/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "dos/services.h"
#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using vorn_test::rows_by_title::PrintTo;

std::uint16_t word(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
void putWord(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// A freshly formatted volume built byte by byte: boot sector, empty FATs
// (media byte and end marks in entries 0 and 1), empty root, and a data
// area filled with `fill`.
struct Shape {
    std::uint32_t bps = 512, spc = 1, reserved = 1, fats = 2, rootEntries = 224, total = 2880, spf = 9;
    std::uint32_t firstRoot() const { return reserved + fats * spf; }
    std::uint32_t firstData() const { return firstRoot() + (rootEntries * 32 + bps - 1) / bps; }
    std::uint32_t clusters() const { return (total - firstData()) / spc; }
    bool fat12() const { return clusters() <= 4085; }
    std::size_t fatOffset(std::uint32_t copy) const { return std::size_t{reserved + copy * spf} * bps; }
};

Bytes formatted(const Shape& s, std::uint8_t fill = 0) {
    Bytes b(std::size_t{s.total} * s.bps, 0);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    putWord(b, 11, s.bps);
    b[13] = static_cast<std::uint8_t>(s.spc);
    putWord(b, 14, s.reserved);
    b[16] = static_cast<std::uint8_t>(s.fats);
    putWord(b, 17, s.rootEntries);
    if (s.total <= 0xFFFF) {
        putWord(b, 19, s.total);
    } else {
        putWord(b, 32, s.total & 0xFFFF);
        putWord(b, 34, s.total >> 16);
    }
    b[21] = 0xF8;
    putWord(b, 22, s.spf);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (std::uint32_t copy = 0; copy < s.fats; ++copy) {
        const std::size_t fat = s.fatOffset(copy);
        b[fat] = 0xF8;
        b[fat + 1] = 0xFF;
        b[fat + 2] = 0xFF;
        if (!s.fat12()) b[fat + 3] = 0xFF;
    }
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(std::size_t{s.firstData()} * s.bps), b.end(), fill);
    return b;
}

// Reads FAT entry k of copy `copy` straight from the bytes.
std::uint32_t fatLink(const Bytes& b, const Shape& s, std::uint32_t copy, std::uint32_t k) {
    const std::size_t at = s.fatOffset(copy) + (s.fat12() ? k * 3 / 2 : k * 2);
    const std::uint16_t w = word(b, at);
    return s.fat12() ? (k & 1 ? w >> 4 : w & 0xFFFu) : w;
}

void setFat(Bytes& b, const Shape& s, std::uint32_t k, std::uint32_t value) {
    for (std::uint32_t copy = 0; copy < s.fats; ++copy) {
        const std::size_t at = s.fatOffset(copy) + (s.fat12() ? k * 3 / 2 : k * 2);
        std::uint16_t w = word(b, at);
        if (!s.fat12())
            w = static_cast<std::uint16_t>(value);
        else if (k & 1)
            w = static_cast<std::uint16_t>((w & 0x000F) | (value << 4));
        else
            w = static_cast<std::uint16_t>((w & 0xF000) | (value & 0x0FFF));
        putWord(b, at, w);
    }
}

std::unique_ptr<dos::Volume> mountOrFail(dos::MemoryDevice& device) {
    std::string error;
    std::unique_ptr<dos::Volume> volume = dos::Volume::mount(device, error);
    EXPECT_TRUE(volume) << error;
    return volume;
}

const Shape floppy{};
const Shape fat16{512, 4, 1, 2, 512, 32768, 32};

// ---- Walking damaged chains --------------------------------------------------------

struct ChainCase {
    const char* title;
    Shape shape;
    // The links to set, as (cluster, value); lastCluster() + 1 stands for
    // "one past the last cluster" and is given as 0xFFFFFFFF.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    std::uint32_t start;
    std::vector<std::uint32_t> expected;
};

constexpr std::uint32_t pastLast = 0xFFFFFFFF;

class DosDamagedChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DosDamagedChain, WalkEndsAndFreeingTouchesOnlyTheChain) {
    const ChainCase& c = GetParam();
    Bytes bytes = formatted(c.shape, 0x5A);
    const std::uint32_t end = c.shape.fat12() ? 0xFFF : 0xFFFF;
    for (auto [k, value] : c.links) setFat(bytes, c.shape, k, value == pastLast ? c.shape.clusters() + 2 : value);
    // An unrelated file whose chain must survive.
    const std::uint32_t other = c.shape.clusters() - 5;
    setFat(bytes, c.shape, other, other + 1);
    setFat(bytes, c.shape, other + 1, end);
    dos::MemoryDevice device(bytes);
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);

    EXPECT_EQ(volume->chain(c.start), c.expected);
    volume->freeChain(c.start);
    ASSERT_TRUE(volume->flushFat());

    Bytes expected = bytes;
    for (std::uint32_t k : c.expected) setFat(expected, c.shape, k, 0);
    EXPECT_TRUE(device.bytes() == expected) << "freeing changed more than the chain's entries";
    EXPECT_EQ(fatLink(device.bytes(), c.shape, 1, other), other + 1);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> run(std::uint32_t from, std::uint32_t to, std::uint32_t last) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    for (std::uint32_t k = from; k < to; ++k) links.emplace_back(k, k + 1);
    links.emplace_back(to, last);
    return links;
}

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = from; k <= to; ++k) out.push_back(k);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Fats, DosDamagedChain,
    ::testing::Values(ChainCase{"Plain", floppy, {{2, 3}, {3, 4}, {4, 0xFFF}}, 2, {2, 3, 4}},
                      ChainCase{"LoopToStart", floppy, {{2, 3}, {3, 4}, {4, 2}}, 2, {2, 3, 4}},
                      ChainCase{"LoopToMiddle", floppy, {{2, 3}, {3, 4}, {4, 3}}, 2, {2, 3, 4}},
                      ChainCase{"SelfLoop", floppy, {{7, 7}}, 7, {7}},
                      ChainCase{"LinkPastLastCluster", floppy, {{2, 3}, {3, pastLast}}, 2, {2, 3}},
                      ChainCase{"LinkToFree", floppy, {{2, 3}, {3, 0}}, 2, {2, 3}},
                      ChainCase{"LinkToOne", floppy, {{2, 1}}, 2, {2}},
                      ChainCase{"ReservedValue", floppy, {{2, 0xFF0}}, 2, {2}},
                      ChainCase{"BadClusterMark", floppy, {{2, 3}, {3, 0xFF7}}, 2, {2, 3}},
                      ChainCase{"StartsAtZero", floppy, {}, 0, {}}, ChainCase{"StartsAtOne", floppy, {}, 1, {}},
                      ChainCase{"StartsPastTheEnd", floppy, {{2, 3}}, 2849, {}},
                      ChainCase{"WholeVolume", floppy, run(2, 2840, 0xFFF), 2, range(2, 2840)},
                      ChainCase{"WholeVolumeLooping", floppy, run(2, 2840, 2), 2, range(2, 2840)},
                      ChainCase{"Fat16Loop", fat16, {{2, 3}, {3, 4}, {4, 2}}, 2, {2, 3, 4}},
                      ChainCase{"Fat16LinkPastLast", fat16, {{2, 3}, {3, pastLast}}, 2, {2, 3}},
                      ChainCase{"Fat16WholeVolumeLooping", fat16, run(2, 8000, 2), 2, range(2, 8000)}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// ---- FATs filled to their last byte --------------------------------------------------

struct ExactFatCase {
    const char* title;
    Shape shape;
};

class DosExactFat : public ::testing::TestWithParam<ExactFatCase> {};

// FATs whose last entry ends at the FAT's last byte: allocating every
// cluster reaches that entry, and reading and writing it stays inside the
// FAT (the sanitizers see any byte past it).
TEST_P(DosExactFat, EveryClusterCanBeAllocatedAndFreed) {
    const Shape& s = GetParam().shape;
    const std::uint32_t entryBytes = s.fat12() ? (s.clusters() + 2) * 3 / 2 : (s.clusters() + 2) * 2;
    ASSERT_EQ(entryBytes, s.spf * s.bps) << "the shape does not fill its FAT exactly";
    dos::MemoryDevice device(formatted(s, 0x77));
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->layout().clusterCount, s.clusters());

    std::uint32_t previous = 0, first = 0, count = 0;
    for (;;) {
        const std::uint32_t k = volume->allocateCluster(previous + 1, true);
        if (k == 0) break;
        ASSERT_LT(count++, s.clusters()) << "allocated more clusters than there are";
        if (previous != 0)
            volume->setFatLink(previous, static_cast<std::uint16_t>(k));
        else
            first = k;
        previous = k;
    }
    EXPECT_EQ(count, s.clusters());
    EXPECT_EQ(previous, s.clusters() + 1) << "the last cluster was not reached";
    EXPECT_EQ(volume->freeClusterCount(), 0u);
    ASSERT_TRUE(volume->flushFat());
    const Bytes& b = device.bytes();
    for (std::uint32_t copy = 0; copy < s.fats; ++copy) {
        EXPECT_EQ(fatLink(b, s, copy, s.clusters() + 1), s.fat12() ? 0xFFFu : 0xFFFFu);
        EXPECT_EQ(fatLink(b, s, copy, s.clusters()), s.clusters() + 1);
    }
    // Every cluster was cleared when it was taken.
    EXPECT_TRUE(std::all_of(b.begin() + static_cast<std::ptrdiff_t>(std::size_t{s.firstData()} * s.bps), b.end(),
                            [](std::uint8_t c) { return c == 0; }));
    EXPECT_EQ(volume->chain(first).size(), s.clusters());

    volume->freeChain(first);
    ASSERT_TRUE(volume->flushFat());
    EXPECT_EQ(volume->freeClusterCount(), s.clusters());
    for (std::uint32_t copy = 1; copy < s.fats; ++copy)
        EXPECT_TRUE(std::equal(b.begin() + static_cast<std::ptrdiff_t>(s.fatOffset(0)),
                               b.begin() + static_cast<std::ptrdiff_t>(s.fatOffset(1)),
                               b.begin() + static_cast<std::ptrdiff_t>(s.fatOffset(copy))));
}

INSTANTIATE_TEST_SUITE_P(Shapes, DosExactFat,
                         ::testing::Values(
                             // 1,022 clusters: 1,024 entries of 1.5 bytes fill three 512-byte sectors.
                             ExactFatCase{"Fat12", Shape{512, 1, 1, 2, 16, 1 + 2 * 3 + 1 + 1022, 3}},
                             // The same count in twelve 128-byte sectors, with one FAT copy.
                             ExactFatCase{"Fat12Sectors128", Shape{128, 1, 4, 1, 4, 4 + 12 + 1 + 1022, 12}},
                             // 4,350 clusters: 4,352 entries of 2 bytes fill 17 sectors.
                             ExactFatCase{"Fat16", Shape{512, 1, 1, 2, 16, 1 + 2 * 17 + 1 + 4350, 17}}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// ---- Entries split across FAT sectors --------------------------------------------------

class DosSplitEntry : public ::testing::TestWithParam<std::uint32_t> {};

// A 12-bit entry whose bytes lie in two sectors reaches both sectors of
// every copy, and nothing else changes.
TEST_P(DosSplitEntry, ReachesBothSectorsOfEveryCopy) {
    const std::uint32_t k = GetParam();
    ASSERT_EQ((k * 3 / 2 + 1) % 512, 0u) << "the entry does not cross a sector boundary";
    const Bytes before = formatted(floppy);
    dos::MemoryDevice device(before);
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    volume->setFatLink(k, 0xABC);
    ASSERT_TRUE(volume->flushFat());
    Bytes expected = before;
    setFat(expected, floppy, k, 0xABC);
    EXPECT_TRUE(device.bytes() == expected);
    for (std::uint32_t copy = 0; copy < floppy.fats; ++copy)
        EXPECT_EQ(fatLink(device.bytes(), floppy, copy, k), 0xABCu);
    EXPECT_EQ(volume->fatLink(k), 0xABC);
}

INSTANTIATE_TEST_SUITE_P(Clusters, DosSplitEntry, ::testing::Values(341u, 682u, 1365u, 2730u));

// ---- Transfers at the edges of the volume -------------------------------------------

TEST(DosVolumeTransfers, StayInsideTheVolume) {
    dos::MemoryDevice device(formatted(floppy));
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    Bytes buffer(1024, 0xCC);
    EXPECT_TRUE(volume->readSectors(2878, 2, buffer));
    EXPECT_FALSE(volume->readSectors(2879, 2, buffer));
    EXPECT_FALSE(volume->readSectors(0xFFFFFFFF, 1, buffer));
    EXPECT_FALSE(volume->readSectors(0, 3, buffer)) << "a buffer too small for the sectors";
    const Bytes before = device.bytes();
    EXPECT_FALSE(volume->writeSectors(2879, buffer));
    EXPECT_FALSE(volume->writeSectors(0xFFFFFFFF, std::span(buffer).first(512)));
    EXPECT_FALSE(volume->writeSectors(0, std::span(buffer).first(100))) << "not whole sectors";
    EXPECT_TRUE(device.bytes() == before);
    device.setReadOnly(true);
    EXPECT_FALSE(volume->writeSectors(100, std::span(buffer).first(512)));
    EXPECT_TRUE(device.bytes() == before);
}

TEST(DosVolumeTransfers, UnreadableSectorsFailTheirReaders) {
    {
        dos::MemoryDevice device(formatted(floppy));
        device.failReads(5 * 512, 6 * 512);  // inside the first FAT
        std::string error;
        EXPECT_FALSE(dos::Volume::mount(device, error));
        EXPECT_NE(error.find("FAT"), std::string::npos) << error;
    }
    dos::MemoryDevice device(formatted(floppy));
    device.failReads(std::size_t{floppy.firstRoot() + 3} * 512, std::size_t{floppy.firstRoot() + 4} * 512);
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    dos::DirectoryImage root;
    EXPECT_FALSE(volume->loadDirectory(0, root));
}

// A sector read alone brings the next ones of its cluster into memory, but
// a sector beyond the request that cannot be read fails only its own readers.
TEST(DosVolumeTransfers, ReadingOnToTheClusterEndServesLaterSectorsAndSparesTheRequest) {
    const Shape s{512, 4, 1, 2, 224, 2880, 3};
    dos::MemoryDevice device(formatted(s, 0x41));
    const std::uint32_t cluster2 = s.firstData();
    const std::uint32_t cluster3 = cluster2 + 4;
    device.failReads(std::size_t{cluster3 + 3} * 512, std::size_t{cluster3 + 4} * 512);  // cluster 3's last sector
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    std::vector<std::uint8_t> sector(512);
    ASSERT_TRUE(volume->readSectors(cluster2, 1, sector));
    EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0x41));
    // What the device holds now is not read again: the cluster's other
    // sectors came with the first.
    std::fill(device.bytes().begin() + static_cast<std::ptrdiff_t>(std::size_t{cluster2 + 1} * 512),
              device.bytes().begin() + static_cast<std::ptrdiff_t>(std::size_t{cluster2 + 4} * 512),
              std::uint8_t{0x42});
    ASSERT_TRUE(volume->readSectors(cluster2 + 3, 1, sector));
    EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0x41));
    ASSERT_TRUE(volume->readSectors(cluster3, 1, sector));  // the bad sector lies beyond the request
    EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0x41));
    EXPECT_FALSE(volume->readSectors(cluster3 + 3, 1, sector));
}

// ---- Holes of a sparse image -----------------------------------------------------------

// mkfs.fat -C leaves the data area a hole: the run of sectors that may hold
// data from a cluster there on is the one sector written after it (to the file
// system's block), the sectors before it read as zeros, and nothing lies
// after it. Where memory holds a change, or the store cannot tell, every
// sector from the one asked for on may hold data.
TEST(DosVolumeHoles, RunOfSectorsWithDataIsWhatWasWritten) {
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "16", "-s", "4"}, 16384);
    std::string error;
    std::unique_ptr<dos::ImageDevice> device = dos::ImageDevice::open(image.string(), error);
    ASSERT_TRUE(device) << error;
    std::unique_ptr<dos::Volume> volume = dos::Volume::mount(*device, error);
    ASSERT_TRUE(volume) << error;
    const dos::VolumeLayout& l = volume->layout();
    // Clusters past the first ones: those may share a block of the file
    // system with the root directory.
    const std::uint32_t from = l.clusterSector(64);
    if (volume->sectorsWithDataFrom(from).first == from) GTEST_SKIP() << "the file system reports no holes";
    const std::uint32_t written = l.clusterSector(700) + 1;
    Bytes sector(l.bytesPerSector, 0x5A);
    ASSERT_TRUE(volume->writeSectors(written, sector));
    const auto [first, end] = volume->sectorsWithDataFrom(from);
    EXPECT_LE(first, written);
    EXPECT_GT(end, written);
    EXPECT_LT(end - first, 256U) << "the run is one block of the file system";
    Bytes before(std::size_t{first - from} * l.bytesPerSector, 0xCC);
    ASSERT_TRUE(volume->readSectors(from, first - from, before, false));
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(volume->sectorsWithDataFrom(end), std::pair(l.totalSectors, l.totalSectors));
    EXPECT_EQ(volume->sectorsWithDataFrom(l.fatSector()), std::pair(l.fatSector(), l.totalSectors))
        << "before the data area";
    volume->holdFatForFile();
    EXPECT_EQ(volume->sectorsWithDataFrom(from), std::pair(from, l.totalSectors)) << "with a change held";
    volume->releaseFatHold();

    dos::MemoryDevice memory(formatted(floppy));
    std::unique_ptr<dos::Volume> inMemory = mountOrFail(memory);
    ASSERT_TRUE(inMemory);
    const std::uint32_t data = inMemory->layout().clusterSector(2);
    EXPECT_EQ(inMemory->sectorsWithDataFrom(data), std::pair(data, inMemory->layout().totalSectors));
}

// ---- Directories ----------------------------------------------------------------------

TEST(DosVolumeDirectories, RootHoldsItsEntryCountAndCannotGrow) {
    const Shape s{512, 1, 1, 2, 20, 2880, 9};  // 20 entries in 2 sectors
    dos::MemoryDevice device(formatted(s));
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    dos::DirectoryImage root;
    ASSERT_TRUE(volume->loadDirectory(0, root));
    EXPECT_EQ(root.entryCount(), 20u);
    EXPECT_EQ(root.sectors.size(), 2u);
    EXPECT_FALSE(volume->growDirectory(root));
    EXPECT_EQ(root.entryCount(), 20u);
}

TEST(DosVolumeDirectories, GrowingAddsAClearedLinkedCluster) {
    const Shape s{512, 2, 1, 2, 224, 2880, 9};
    Bytes bytes = formatted(s, 0xAA);
    setFat(bytes, s, 2, 0xFFF);  // a one-cluster subdirectory full of stale bytes
    dos::MemoryDevice device(bytes);
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    dos::DirectoryImage dir;
    ASSERT_TRUE(volume->loadDirectory(2, dir));
    ASSERT_EQ(dir.entryCount(), 32u);
    ASSERT_TRUE(volume->growDirectory(dir));
    EXPECT_EQ(dir.entryCount(), 64u);
    const std::vector<std::uint32_t> chain = volume->chain(2);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(fatLink(device.bytes(), s, 1, 2), chain[1]) << "the link is not in the second FAT copy";
    const std::size_t added = std::size_t{s.firstData() + (chain[1] - 2) * s.spc} * s.bps;
    EXPECT_TRUE(std::all_of(device.bytes().begin() + static_cast<std::ptrdiff_t>(added),
                            device.bytes().begin() + static_cast<std::ptrdiff_t>(added + 1024),
                            [](std::uint8_t c) { return c == 0; }));
    ASSERT_TRUE(volume->loadDirectory(2, dir));
    EXPECT_EQ(dir.entryCount(), 64u);
}

// A subdirectory removed during the session leaves its image in memory,
// whose "." names its own cluster, free now: that claims nothing, so the
// cluster is taken again when it is the last one free.
TEST(DosVolumeDirectories, RemovedSubdirectoryClaimsNoCluster) {
    const Shape s{};
    Bytes b = formatted(s);
    auto putEntry = [&](std::size_t at, const char* name11, std::uint32_t start) {
        std::copy_n(name11, 11, b.begin() + static_cast<std::ptrdiff_t>(at));
        b[at + 11] = 0x10;
        putWord(b, at + 26, start);
    };
    const std::size_t cluster2 = std::size_t{s.firstData()} * s.bps;
    putEntry(std::size_t{s.firstRoot()} * s.bps, "OLD        ", 2);
    putEntry(cluster2, ".          ", 2);
    putEntry(cluster2 + 32, "..         ", 0);
    setFat(b, s, 2, 0xFFF);
    const std::uint32_t last = s.clusters() + 1;
    for (std::uint32_t k = 3; k < last; ++k) setFat(b, s, k, k + 1);  // every other cluster taken
    setFat(b, s, last, 0xFFF);
    dos::MemoryDevice device(b);
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    ASSERT_NE(volume->directory(2), nullptr);  // read, as a check that it is empty reads it
    dos::DirectoryImage* root = volume->directory(0);
    ASSERT_NE(root, nullptr);
    root->entry(0).setFirstCharacter(dos::deletedMark);
    ASSERT_TRUE(volume->writeEntry(*root, 0));
    volume->freeChain(2);
    ASSERT_TRUE(volume->flushFat());
    EXPECT_EQ(volume->allocateCluster(2, false), 2u);
}

// A directory chain that runs on through a large file (a cross-link) is
// read only as far as a directory can reach.
TEST(DosVolumeDirectories, OverlongChainIsCutAtTheDirectoryLimit) {
    const Shape s{512, 8, 1, 2, 512, 65536, 64};  // 4 KiB clusters, 16-bit
    Bytes bytes = formatted(s, 0x41);
    const std::uint32_t length = 1000;  // 4 MB of chain
    for (std::uint32_t k = 2; k < 2 + length - 1; ++k) setFat(bytes, s, k, k + 1);
    setFat(bytes, s, 2 + length - 1, 0xFFFF);
    dos::MemoryDevice device(bytes);
    std::unique_ptr<dos::Volume> volume = mountOrFail(device);
    ASSERT_TRUE(volume);
    dos::DirectoryImage dir;
    ASSERT_TRUE(volume->loadDirectory(2, dir));
    EXPECT_LT(dir.entryCount(), 65536u);
    EXPECT_LE(dir.bytes.size(), std::size_t{2} << 20);
    EXPECT_FALSE(volume->growDirectory(dir));
    EXPECT_EQ(volume->chain(2).size(), length) << "the limit is for directories, not for chains";
}

// ---- Services over damaged images --------------------------------------------------------

struct DamageCase {
    const char* title;
    // Damages the image (both FAT copies, or an entry); gets the image bytes,
    // the start clusters of LOOP.BIN, FAR.BIN, HUGE.TXT and SUB, and the
    // offset of HUGE.TXT's entry.
    std::function<void(Bytes&, const Shape&, const std::vector<std::uint32_t>&, std::size_t)> damage;
    // Whether deleting the damaged files leaves a clean volume (the damage
    // was all in what was deleted or overwritten).
    bool cleanAfter;
};

class DosDamagedImage : public ::testing::TestWithParam<DamageCase> {};

std::size_t rootEntryOffset(const Bytes& b, const Shape& s, const std::string& name11) {
    for (std::uint32_t i = 0; i < s.rootEntries; ++i) {
        const std::size_t at = std::size_t{s.firstRoot()} * s.bps + i * 32;
        if (std::equal(name11.begin(), name11.end(), b.begin() + static_cast<std::ptrdiff_t>(at))) return at;
    }
    ADD_FAILURE() << name11 << " not in the root";
    return 0;
}

TEST_P(DosDamagedImage, EveryServiceEnds) {
    vorn_test::TestEnvironment env;
    const fs::path image = vorn_test::sharedImage(env, "dos-damaged-image", "d.img", {"-F", "12"}, 1440,
                                                  [](vorn_test::TestEnvironment& maker) {
                                                      maker.putFile("A:/LOOP.BIN", std::string(3 * 512 - 10, 'l'));
                                                      maker.putFile("A:/FAR.BIN", std::string(3 * 512, 'f'));
                                                      maker.putFile("A:/HUGE.TXT", std::string(100, 'h'));
                                                      maker.makeDirectory("A:/SUB");
                                                      maker.putFile("A:/SUB/INNER.TXT", "inner");
                                                  });
    env.addDrive('a', image);
    Bytes b = vorn_test::readBytes(image);
    const Shape s{};
    std::vector<std::uint32_t> starts;
    for (const char* name : {"LOOP    BIN", "FAR     BIN", "HUGE    TXT", "SUB        "})
        starts.push_back(word(b, rootEntryOffset(b, s, name) + 26));
    GetParam().damage(b, s, starts, rootEntryOffset(b, s, "HUGE    TXT"));
    vorn_test::writeBytes(image, b);
    ASSERT_FALSE(dos::startDos().has_value());

    // Reading each file ends, with no more than its chain can hold.
    for (const char* path : {"A:\\LOOP.BIN", "A:\\FAR.BIN", "A:\\HUGE.TXT", "A:\\SUB\\INNER.TXT"}) {
        SCOPED_TRACE(path);
        const dos::DosResult<dos::FileHandle> h = dos::openFile(path, 2);
        ASSERT_TRUE(h.ok());
        Bytes buffer(60000);
        std::size_t total = 0;
        for (int calls = 0; calls < 100; ++calls) {
            const dos::DosResult<std::uint16_t> r = dos::readFile(*h, buffer);
            ASSERT_TRUE(r.ok());
            if (*r == 0) break;
            total += *r;
        }
        EXPECT_LE(total, s.clusters() * 512);
        // Writing at the end the entry gives, and past it, ends too.
        ASSERT_TRUE(dos::seekFile(*h, 0, 2).ok());
        const Bytes more(700, 'm');
        EXPECT_TRUE(dos::writeFile(*h, more).ok());
        ASSERT_TRUE(dos::seekFile(*h, 4000, 1).ok());
        EXPECT_TRUE(dos::writeFile(*h, more).ok());
        ASSERT_TRUE(dos::closeFile(*h).ok());
    }
    // Searching a directory whose chain is damaged ends, each entry once.
    dos::SearchRecord record;
    std::multiset<std::string> seen;
    dos::DosResult<void> found = dos::findFirst("A:\\SUB\\*.*", 0x16, record);
    while (found.ok() && seen.size() < 100) {
        seen.insert(record.name());
        found = dos::findNext(record);
    }
    EXPECT_FALSE(found.ok()) << "the search did not end";
    EXPECT_EQ(seen.count("INNER.TXT"), 1u);
    // Creating in it and deleting everything ends as well.
    const dos::DosResult<dos::FileHandle> created = dos::createFile("A:\\SUB\\NEW.TXT", 0);
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(dos::writeFile(*created, Bytes(2000, 'n')).ok());
    ASSERT_TRUE(dos::closeFile(*created).ok());
    for (const char* path : {"A:\\LOOP.BIN", "A:\\FAR.BIN", "A:\\HUGE.TXT", "A:\\SUB\\INNER.TXT", "A:\\SUB\\NEW.TXT"})
        EXPECT_TRUE(dos::deleteFile(path).ok()) << path;
    const dos::DosResult<dos::DiskFree> free = dos::getDiskFree(*dos::Drive::fromLetter('A'));
    ASSERT_TRUE(free.ok());
    EXPECT_LE(free->availableClusters, free->totalClusters);
    if (GetParam().cleanAfter) {
        const vorn_test::ProcessResult check = vorn_test::fsck(image);
        EXPECT_EQ(check.exitCode, 0) << check.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DosDamagedImage,
    ::testing::Values(
        DamageCase{"None", [](Bytes&, const Shape&, const std::vector<std::uint32_t>&, std::size_t) {}, true},
        DamageCase{"LoopingFile",
                   [](Bytes& b, const Shape& s, const std::vector<std::uint32_t>& starts, std::size_t) {
                       setFat(b, s, starts[0] + 2, starts[0]);
                   },
                   true},
        DamageCase{"LinkPastTheLastCluster",
                   [](Bytes& b, const Shape& s, const std::vector<std::uint32_t>& starts, std::size_t) {
                       setFat(b, s, starts[1], 0xF00);
                   },
                   false},
        DamageCase{"SizeLargerThanTheVolume",
                   [](Bytes& b, const Shape&, const std::vector<std::uint32_t>&, std::size_t huge) {
                       putWord(b, huge + 28, 0xFFF0);
                       putWord(b, huge + 30, 0x7FFF);
                   },
                   true},
        DamageCase{"LoopingDirectory",
                   [](Bytes& b, const Shape& s, const std::vector<std::uint32_t>& starts, std::size_t) {
                       setFat(b, s, starts[3], starts[3]);
                   },
                   false},
        DamageCase{"DirectoryRunningIntoAFile",
                   [](Bytes& b, const Shape& s, const std::vector<std::uint32_t>& starts, std::size_t) {
                       setFat(b, s, starts[3], starts[1]);
                   },
                   false},
        DamageCase{"AllOfThem",
                   [](Bytes& b, const Shape& s, const std::vector<std::uint32_t>& starts, std::size_t huge) {
                       setFat(b, s, starts[0] + 2, starts[0] + 1);
                       setFat(b, s, starts[1] + 1, 0xFFFF);
                       setFat(b, s, starts[3], starts[3]);
                       putWord(b, huge + 30, 0xFFFF);
                   },
                   false}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// A full subdirectory (no never-used entry to stop at) whose one cluster
// links to itself, on a large volume: a walk bounded only by the volume's
// cluster count would show each entry tens of thousands of times and run
// the search position past 16 bits.
TEST(DosDamagedImageSearch, LoopingDirectoryOnALargeVolumeShowsEachEntryOnce) {
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("h.img", {"-F", "16", "-s", "1"}, 16384);
    env.addDrive('a', image);
    env.makeDirectory("A:/SUB");
    std::vector<std::string> expected{".", ".."};
    for (int i = 0; i < 14; ++i) {
        expected.push_back("F" + std::to_string(i) + ".TXT");
        env.putFile("A:/SUB/" + expected.back(), "f");
    }
    Bytes b = vorn_test::readBytes(image);
    Shape s;
    s.bps = word(b, 11);
    s.spc = b[13];
    s.reserved = word(b, 14);
    s.fats = b[16];
    s.rootEntries = word(b, 17);
    s.total = word(b, 19);
    s.spf = word(b, 22);
    ASSERT_FALSE(s.fat12());
    const std::uint32_t sub = word(b, rootEntryOffset(b, s, "SUB        ") + 26);
    setFat(b, s, sub, sub);
    vorn_test::writeBytes(image, b);
    ASSERT_FALSE(dos::startDos().has_value());

    std::vector<std::string> seen;
    dos::SearchRecord record;
    dos::DosResult<void> found = dos::findFirst("A:\\SUB\\*.*", dos::attrDirectory, record);
    while (found.ok() && seen.size() < 40) {
        seen.push_back(record.name());
        found = dos::findNext(record);
    }
    EXPECT_EQ(seen, expected);
    // Creating a file there needs a new cluster, linked where the loop was.
    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\SUB\\LAST.TXT", 0);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(dos::closeFile(*h).ok());
    expected.push_back("LAST.TXT");
    expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(env.list("A:/SUB"), expected);
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

// ---- Where a directory ends, and its names ------------------------------------------

// The end of a directory and the lookup of names follow every change, be
// the names indexed before the changes (a lookup came first) or after.
class DosDirectoryIndex : public ::testing::TestWithParam<bool> {};

TEST_P(DosDirectoryIndex, FollowsChanges) {
    dos::DirectoryImage d;
    d.bytes.assign(8 * dos::entrySize, 0);
    const auto put = [&](std::size_t i, const char* name11) {
        std::copy(name11, name11 + 11, d.bytes.begin() + static_cast<std::ptrdiff_t>(i * dos::entrySize));
        d.noteChanged(i);
    };
    const auto named = [&](const char* name11) {
        std::vector<std::size_t> at;
        for (std::size_t i = d.firstNamed(reinterpret_cast<const std::uint8_t*>(name11));
             i != dos::DirectoryImage::npos; i = d.nextNamed(i))
            at.push_back(i);
        return at;
    };
    put(0, "A          ");
    put(1, "B          ");
    put(2, "\xE5OLD       ");
    put(3, "A          ");
    put(4, "C          ");
    if (GetParam()) {
        EXPECT_EQ(named("A          "), (std::vector<std::size_t>{0, 3}));
    }
    EXPECT_EQ(d.end(), 5u);
    put(1, "\0          ");  // never used: the directory ends there
    EXPECT_EQ(d.end(), 1u);
    EXPECT_EQ(named("A          "), (std::vector<std::size_t>{0}));
    put(1, "D          ");  // in use again: what follows counts again
    EXPECT_EQ(d.end(), 5u);
    EXPECT_EQ(named("A          "), (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(named("D          "), (std::vector<std::size_t>{1}));
    put(0, "\xE5          ");  // deleted: no longer found, still counted
    EXPECT_EQ(d.end(), 5u);
    EXPECT_EQ(named("A          "), (std::vector<std::size_t>{3}));
    put(5, "C          ");  // at the end: the end moves on
    EXPECT_EQ(d.end(), 6u);
    EXPECT_EQ(named("C          "), (std::vector<std::size_t>{4, 5}));
    EXPECT_TRUE(named("B          ").empty());
}

INSTANTIATE_TEST_SUITE_P(IndexedFirst, DosDirectoryIndex, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("LookupFirst") : std::string("ChangesFirst");
                         });

}  // namespace
