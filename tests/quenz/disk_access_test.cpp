// SPDX-License-Identifier: MIT
// quenz's disk access: the drive geometry taken from the parameter block, the
// small and the large form of the absolute read, the FAT window with its
// entry lookup, and the refusal of drives quenz cannot read.
//
// The byte-level tests run the operations in this process on drive A, served
// by the DOS stand-in from a mkfs.fat image or from a copy of its bytes in
// memory (to shape a FAT or make reads fail). Refused drives are run through
// the quenz program, since a refusal ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "dos/dos_state.h"
#include "dos/services.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"
#include "tests/support/boot_layout.h"
#include "tests/support/case_names.h"
#include "tests/support/in_process_run.h"
#include "tests/support/test_environment.h"

namespace {

// What a read failure of the recording pass prints after its status.
const std::string stoppedByRead = "A sector of the FAT or of a directory could not be read.\nNothing was erased.\n";

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// ---- Images ----------------------------------------------------------------

using vorn_test::boot_layout::entryOffset;
using vorn_test::boot_layout::format;
using vorn_test::boot_layout::Layout;
using vorn_test::boot_layout::layoutOf;
using vorn_test::boot_layout::load16;
using vorn_test::boot_layout::load32;
using vorn_test::boot_layout::readRange;
using vorn_test::boot_layout::store16;
using vorn_test::boot_layout::store32;

// A FAT16 volume laid out by hand, for shapes mkfs.fat does not make (sectors
// below 512 bytes): one reserved sector, two FATs holding only the media
// entries, an empty root of 512 entries, and as few FAT sectors as the
// clusters need.
Bytes craftVolume(std::uint16_t bytesPerSector, std::uint32_t totalSectors, std::uint8_t sectorsPerCluster) {
    Layout l;
    l.bytesPerSector = bytesPerSector;
    l.sectorsPerCluster = sectorsPerCluster;
    l.reservedSectors = 1;
    l.fatCount = 2;
    l.rootEntries = 512;
    l.totalSectors = totalSectors;
    for (l.sectorsPerFat = 1; (l.clusterCount() + 2) * 2 > l.fatBytes(); ++l.sectorsPerFat) {}
    Bytes bytes(static_cast<std::size_t>(l.sectorOffset(totalSectors)), 0);
    bytes[0] = 0xEB;
    bytes[1] = 0x3C;
    bytes[2] = 0x90;
    std::copy_n("VORNTEST", 8, bytes.begin() + 3);
    store16(bytes, 0x0B, bytesPerSector);
    bytes[0x0D] = sectorsPerCluster;
    store16(bytes, 0x0E, l.reservedSectors);
    bytes[0x10] = l.fatCount;
    store16(bytes, 0x11, l.rootEntries);
    if (totalSectors <= 0xFFFF)
        store16(bytes, 0x13, totalSectors);
    else
        store32(bytes, 0x20, totalSectors);
    bytes[0x15] = 0xF8;
    store16(bytes, 0x16, l.sectorsPerFat);
    for (std::uint32_t copy = 0; copy < l.fatCount; ++copy) {
        const std::size_t fat = static_cast<std::size_t>(l.fatOffset() + std::uint64_t{copy} * l.fatBytes());
        store32(bytes, fat, 0xFFFFFFF8);
    }
    return bytes;
}

// Writes each data-area sector's own number into its first four bytes, so
// that a read shows which sector it got.
void markDataSectors(Bytes& image) {
    const Layout l = layoutOf(image);
    for (std::uint32_t s = l.firstDataSector(); s < l.totalSectors; ++s)
        store32(image, static_cast<std::size_t>(l.sectorOffset(s)), s);
}

// Gives every byte of the first FAT copy its own value, so that a lookup
// shows which bytes it took.
void patternFirstFat(Bytes& image) {
    const Layout l = layoutOf(image);
    for (std::uint32_t i = 0; i < l.fatBytes(); ++i)
        image[static_cast<std::size_t>(l.fatOffset() + i)] = static_cast<std::uint8_t>((i * 131 + 7) & 0xFF);
}

// ---- A run in this process on drive A ----------------------------------------

using vorn_test::startDrive;

// Serves drive A from memory until the next startDos(); the device stays
// reachable for fault injection.
dos::MemoryDevice& serveFromMemory(Bytes bytes) {
    auto device = std::make_unique<dos::MemoryDevice>(std::move(bytes));
    dos::MemoryDevice& served = *device;
    dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::move(device));
    return served;
}

// A fresh run state's target is drive A.
void readGeometryOfA(quenz::RunState& state) { ASSERT_TRUE(quenz::readGeometry(state, state.targetDrive)); }

using vorn_test::StdoutCapture;

// ---- Geometry -------------------------------------------------------------------

TEST(DriveGeometry, DisketteGivesTheWorkedExample) {
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();

    StdoutCapture out;
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    EXPECT_EQ(out.take(), "");

    const quenz::DriveGeometry& g = state->geometry;
    EXPECT_EQ(g.bytesPerSector, 512);
    EXPECT_EQ(g.sectorsPerCluster, 1);
    EXPECT_EQ(g.reservedSectors, 1);
    EXPECT_EQ(g.fatCount, 2);
    EXPECT_EQ(g.rootEntries, 224);
    EXPECT_EQ(g.firstDataSector, 33);
    EXPECT_EQ(g.clusterCount, 2847);
    EXPECT_EQ(g.sectorsPerFat, 9);
    EXPECT_EQ(g.sectorsPerWindow, 10);
    EXPECT_EQ(g.bytesPerWindow, 5120);
    EXPECT_EQ(g.entriesPerSector, 16);
    EXPECT_EQ(g.firstRootSector, 19);
    EXPECT_EQ(g.rootEndSector, 33);
    EXPECT_EQ(g.totalSectors, 2880u);
    EXPECT_EQ(quenz::tableSize(g), 4608u);

    // The copy is the block DOS gave, byte for byte.
    const dos::DosResult<dos::DriveParameterBlock> block = dos::getDriveParameters(*dos::Drive::fromLetter('A'));
    ASSERT_TRUE(block);
    EXPECT_TRUE(std::equal(state->parameterBlock.begin(), state->parameterBlock.end(), block->begin()));
}

struct ShapeCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    std::uint8_t sectorsPerWindow;
    std::uint16_t bytesPerWindow;
    std::optional<std::uint16_t> sectorsPerFat;  // when the row is about the FAT's size
};

class DriveGeometryShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DriveGeometryShape, FollowsTheBootSector) {
    const ShapeCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", c.mkfs, c.sizeKiB);
    const Layout l = layoutOf(image);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));

    const quenz::DriveGeometry& g = state->geometry;
    EXPECT_EQ(g.bytesPerSector, l.bytesPerSector);
    EXPECT_EQ(g.sectorsPerCluster, l.sectorsPerCluster);
    EXPECT_EQ(g.reservedSectors, l.reservedSectors);
    EXPECT_EQ(g.fatCount, l.fatCount);
    EXPECT_EQ(g.rootEntries, l.rootEntries);
    EXPECT_EQ(g.firstDataSector, l.firstDataSector());
    EXPECT_EQ(g.clusterCount, l.clusterCount());
    EXPECT_EQ(g.sectorsPerFat, l.sectorsPerFat);
    if (c.sectorsPerFat) {
        EXPECT_EQ(g.sectorsPerFat, *c.sectorsPerFat);
    }
    EXPECT_EQ(g.sectorsPerWindow, c.sectorsPerWindow);
    EXPECT_EQ(g.bytesPerWindow, c.bytesPerWindow);
    EXPECT_EQ(g.entriesPerSector, l.bytesPerSector / 32);
    EXPECT_EQ(g.firstRootSector, l.firstRootSector());
    EXPECT_EQ(g.rootEndSector, l.firstDataSector());
    EXPECT_EQ(g.totalSectors, l.firstDataSector() + l.clusterCount() * l.sectorsPerCluster);
    EXPECT_EQ(quenz::tableSize(g), l.fatBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveGeometryShape,
    ::testing::Values(
        ShapeCase{"SectorsOf1024", {"-F", "12", "-S", "1024", "-s", "1", "-r", "32"}, 2000, 5, 5120, std::nullopt},
        ShapeCase{"SectorsOf2048", {"-F", "12", "-S", "2048", "-s", "1", "-r", "256"}, 6500, 2, 4096, std::nullopt},
        ShapeCase{"SectorsOf4096", {"-F", "16", "-S", "4096", "-s", "1", "-r", "256"}, 92160, 1, 4096, std::nullopt},
        ShapeCase{"Fat16Of16MiB", {"-F", "16", "-s", "1"}, 16384, 10, 5120, std::nullopt},
        // A 2 GiB drive (sparse): its FAT of 256 sectors does not fit a byte.
        ShapeCase{"FatOf256Sectors", {"-F", "16", "-s", "64", "-R", "512"}, 2097152, 10, 5120, 256}),
    caseName<ShapeCase>);

// The line between 12- and 16-bit entries, where DOS draws it. mkfs.fat makes
// neither 4085 nor 4086 clusters, so those drives are a 4087-cluster volume
// with its sector count lowered; they are read from memory only.
struct KindCase {
    const char* name;
    std::uint32_t sectors;
    std::vector<std::string> mkfs;
    std::uint16_t sectorsDropped;
    std::uint16_t clusterCount;
    bool fat12;
};

class FatKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(FatKind, ClusterCountChoosesTheEntryWidth) {
    const KindCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", std::uint64_t{c.sectors} * 512, c.mkfs);
    Bytes bytes = vorn_test::readBytes(image);
    store16(bytes, 0x13, load16(bytes, 0x13) - c.sectorsDropped);
    patternFirstFat(bytes);
    const Bytes reference = bytes;
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    serveFromMemory(std::move(bytes));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_EQ(state->geometry.clusterCount, c.clusterCount);

    const Layout l = layoutOf(reference);
    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    for (const std::uint32_t k : {2u, 3u, 1000u, 1001u, 3413u, 3414u, l.lastCluster() - 1, l.lastCluster()}) {
        const std::uint32_t e = entryOffset(c.fat12, k);
        EXPECT_EQ(quenz::entryOffset(*state, k), e) << "cluster " << k;
        quenz::fatEntry(*state, k);
        EXPECT_EQ(state->fatEntryBytes[0], reference[static_cast<std::size_t>(l.fatOffset() + e)]) << "cluster " << k;
        EXPECT_EQ(state->fatEntryBytes[1], reference[static_cast<std::size_t>(l.fatOffset() + e + 1)])
            << "cluster " << k;
    }
    EXPECT_EQ(out.take(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatKind,
    ::testing::Values(KindCase{"Clusters4084", 4141, {"-F", "12", "-s", "1", "-a"}, 0, 4084, true},
                      KindCase{"Clusters4085", 4152, {"-F", "16", "-s", "1", "-a"}, 2, 4085, true},
                      KindCase{"Clusters4086", 4152, {"-F", "16", "-s", "1", "-a"}, 1, 4086, false},
                      KindCase{"Clusters4087", 4152, {"-F", "16", "-s", "1", "-a"}, 0, 4087, false}),
    caseName<KindCase>);

// ---- The two forms of the sector read ----------------------------------------------

// The small form carries a 16-bit sector number and DOS refuses it on drives
// of 65,536 sectors or more; the large form carries 32 bits. So a read of a
// sector above 65,535 lands on its low 16 bits in the small form, and on the
// sector itself, or beyond the drive, in the large form.
struct FormCase {
    const char* name;
    std::uint16_t bytesPerSector;
    std::uint32_t sectors;
    std::vector<std::string> mkfs;  // empty: laid out by hand
    std::uint8_t craftedSectorsPerCluster;
    std::uint32_t readSector;
    std::optional<std::uint32_t> gotSector;  // empty: nothing read
    std::string out;
};

class SectorReadForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(SectorReadForm, ReadsTheSectorTheFormCarries) {
    const FormCase& c = GetParam();
    vorn_test::TestEnvironment env;
    Bytes bytes;
    fs::path image;
    if (c.mkfs.empty()) {
        bytes = craftVolume(c.bytesPerSector, c.sectors, c.craftedSectorsPerCluster);
        image = env.path("a.img");
        vorn_test::writeBytes(image, bytes);
    } else {
        image = format(env, "a.img", std::uint64_t{c.sectors} * c.bytesPerSector, c.mkfs);
        bytes = vorn_test::readBytes(image);
    }
    markDataSectors(bytes);
    const Bytes reference = bytes;
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    serveFromMemory(std::move(bytes));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));

    Bytes buffer(4096, 0xA5);
    StdoutCapture out;
    try {
        quenz::readSectors(*state, state->targetDrive, c.readSector, 1, buffer);
    } catch (const quenz::RunStopped& stopped) {
        EXPECT_EQ(stopped.end, quenz::RunEnd::tableProtected);
    }
    EXPECT_EQ(out.take(), c.out);
    Bytes expected(4096, 0xA5);
    if (c.gotSector) {
        const auto at = static_cast<std::ptrdiff_t>(std::uint64_t{*c.gotSector} * c.bytesPerSector);
        std::copy_n(reference.begin() + at, c.bytesPerSector, expected.begin());
    }
    EXPECT_EQ(buffer, expected);
}

const std::vector<std::string> fat16OneSector{"-F", "16", "-s", "1", "-a"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SectorReadForm,
    ::testing::Values(FormCase{"DisketteTakesTheSmallForm", 512, 2880, {"-F", "12"}, 0, 65536 + 40, 40, ""},
                      FormCase{"Sectors65535TakeTheSmallForm", 512, 65535, fat16OneSector, 0, 65536 + 600, 600, ""},
                      FormCase{"Sectors65536TakeTheLargeForm", 512, 65536, fat16OneSector, 0, 65535, 65535, ""},
                      // The stand-in reports a sector beyond the drive as "sector not found".
                      FormCase{"LargeFormKeepsAll32Bits", 512, 65536, fat16OneSector, 0, 65536, std::nullopt,
                               "access 04\n" + stoppedByRead},
                      // 32 MiB, but the last cluster ends one sector short of the end.
                      FormCase{
                          "SectorBeyondTheLastCluster", 512, 65536, {"-F", "16", "-s", "2", "-a"}, 0, 600, 600, ""},
                      FormCase{"SmallSectorsBeyond16Bits", 256, 70000, {}, 4, 65536 + 600, 65536 + 600, ""},
                      FormCase{"SmallSectors65536", 256, 65536, {}, 1, 65535, 65535, ""},
                      FormCase{"SmallSectors65535", 256, 65535, {}, 1, 65536 + 2000, 2000, ""}),
    caseName<FormCase>);

// ---- Failed reads --------------------------------------------------------------------

// Runs `body`, which must stop the run before the erase; what it printed.
template <class Body>
std::string stopping(Body body) {
    StdoutCapture out;
    try {
        body();
        ADD_FAILURE() << "the run went on";
    } catch (const quenz::RunStopped& stopped) {
        EXPECT_EQ(stopped.end, quenz::RunEnd::tableProtected);
    }
    return out.take();
}

// A FAT sector that cannot be read would leave chains unrecorded that ERASE
// then frees: the status is printed and the run stops before the erase.
TEST(SectorRead, FailedReadStopsTheRun) {
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.putFile("A:/X.TXT", std::string(3000, 'x'));
    const Bytes reference = vorn_test::readBytes(image);
    const Layout l = layoutOf(reference);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    dos::MemoryDevice& device = serveFromMemory(reference);
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));

    // A bad sector in the middle of the FAT. The stand-in's read fault has
    // BIOS status 20h.
    device.failReads(l.sectorOffset(l.reservedSectors + 4), l.sectorOffset(l.reservedSectors + 5));
    EXPECT_EQ(stopping([&] { quenz::loadFirstFatWindow(*state); }), "access 20\n" + stoppedByRead);
}

// Also when the bad sector lies in a later FAT window, met only when an
// entry there is fetched.
TEST(SectorRead, FailedWindowReadStopsTheRun) {
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", 4141 * 512, {"-F", "12", "-s", "1", "-a"});
    env.addDrive('A', image);
    env.putFile("A:/BIG.BIN", std::string(3500 * 512, 'b'));
    const Bytes reference = vorn_test::readBytes(image);
    const Layout l = layoutOf(reference);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    dos::MemoryDevice& device = serveFromMemory(reference);
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_LT(state->geometry.sectorsPerWindow, state->geometry.sectorsPerFat);

    // Window 2 begins with FAT sector 10, which cannot be read.
    device.failReads(l.sectorOffset(l.reservedSectors + 10), l.sectorOffset(l.reservedSectors + 11));
    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    EXPECT_EQ(out.take(), "");
    quenz::fatEntry(*state, 100);
    EXPECT_EQ(stopping([&] { quenz::fatEntry(*state, 3413); }), "access 20\n" + stoppedByRead);
}

// ---- The FAT window ---------------------------------------------------------------------

struct WholeCase {
    const char* name;
    std::uint32_t sectors;
    std::vector<std::string> mkfs;
    std::uint16_t sectorsPerFat;
};

class FatWindowWhole : public ::testing::TestWithParam<WholeCase> {};

// A FAT that fits the window is read once, as its own sectors only, and
// every lookup after that is served from memory.
TEST_P(FatWindowWhole, WholeFatIsReadOnce) {
    const WholeCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", std::uint64_t{c.sectors} * 512, c.mkfs);
    env.addDrive('A', image);
    env.putFile("A:/ONE.TXT", std::string(700, '1'));
    env.putFile("A:/TWO.TXT", std::string(5000, '2'));
    env.putFile("A:/THREE.TXT", std::string(300000, '3'));
    const Bytes reference = vorn_test::readBytes(image);
    const Layout l = layoutOf(reference);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    dos::MemoryDevice& device = serveFromMemory(reference);
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_EQ(state->geometry.sectorsPerFat, c.sectorsPerFat);
    ASSERT_EQ(state->geometry.sectorsPerWindow, 10);

    state->fatWindow.fill(0x5A);
    quenz::loadFirstFatWindow(*state);
    EXPECT_EQ(state->currentFatWindow, 1);
    const auto fat = reference.begin() + static_cast<std::ptrdiff_t>(l.fatOffset());
    EXPECT_TRUE(std::equal(fat, fat + l.fatBytes(), state->fatWindow.begin()));
    EXPECT_TRUE(std::all_of(state->fatWindow.begin() + l.fatBytes(), state->fatWindow.end(),
                            [](std::uint8_t b) { return b == 0x5A; }));

    // From here on any read of the drive would fail and say so.
    device.failReads(0, device.size());
    StdoutCapture out;
    for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) {
        quenz::fatEntry(*state, k);
        const std::uint32_t e = entryOffset(true, k);
        ASSERT_EQ(state->fatEntryBytes[0], fat[e]) << "cluster " << k;
        ASSERT_EQ(state->fatEntryBytes[1], fat[e + 1]) << "cluster " << k;
    }
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(state->currentFatWindow, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FatWindowWhole,
                         ::testing::Values(WholeCase{"Diskette", 2880, {"-F", "12"}, 9},
                                           WholeCase{"FatAsLargeAsTheWindow", 3235, {"-F", "12", "-s", "1", "-a"}, 10}),
                         caseName<WholeCase>);

struct StraddleCase {
    const char* name;
    std::uint32_t sectors;
    std::uint16_t bytesPerSector;
    std::vector<std::string> mkfs;
    std::uint32_t cluster;  // its entry's first byte ends window 1
};

class FatWindowStraddle : public ::testing::TestWithParam<StraddleCase> {};

TEST_P(FatWindowStraddle, EntryIsTakenFromTwoWindows) {
    const StraddleCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", std::uint64_t{c.sectors} * c.bytesPerSector, c.mkfs);
    env.addDrive('A', image);
    // One file from cluster 2 on, well past the cluster.
    env.putFile("A:/BIG.BIN", std::string(std::size_t{c.cluster + 100} * c.bytesPerSector, 'b'));
    const Bytes reference = vorn_test::readBytes(image);
    const Layout l = layoutOf(reference);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    dos::MemoryDevice& device = serveFromMemory(reference);
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    const quenz::DriveGeometry& g = state->geometry;
    ASSERT_LT(g.sectorsPerWindow, g.sectorsPerFat);
    ASSERT_EQ(quenz::entryOffset(*state, c.cluster), g.bytesPerWindow - 1u);

    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    quenz::fatEntry(*state, c.cluster);
    const auto fat = reference.begin() + static_cast<std::ptrdiff_t>(l.fatOffset());
    EXPECT_EQ(state->fatEntryBytes[0], fat[g.bytesPerWindow - 1]);
    EXPECT_EQ(state->fatEntryBytes[1], fat[g.bytesPerWindow]);
    EXPECT_EQ(quenz::fatLink(*state, c.cluster), c.cluster + 1);
    EXPECT_EQ(state->currentFatWindow, 2);
    // Window 2 is a whole window of sectors, running on past the FAT.
    const auto window2 =
        reference.begin() + static_cast<std::ptrdiff_t>(l.sectorOffset(l.reservedSectors + g.sectorsPerWindow));
    EXPECT_TRUE(std::equal(window2, window2 + g.bytesPerWindow, state->fatWindow.begin()));

    // Lookups inside the current window read nothing.
    device.failReads(0, device.size());
    for (const std::uint32_t k : {c.cluster + 1, l.lastCluster()}) {
        quenz::fatEntry(*state, k);
        const std::uint32_t e = entryOffset(true, k);
        EXPECT_EQ(state->fatEntryBytes[0], fat[e]) << "cluster " << k;
        EXPECT_EQ(state->fatEntryBytes[1], fat[e + 1]) << "cluster " << k;
    }
    EXPECT_EQ(out.take(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatWindowStraddle,
    ::testing::Values(StraddleCase{"TwelveSectorFat", 4141, 512, {"-F", "12", "-s", "1", "-a"}, 3413},
                      StraddleCase{
                          "SectorsOf2048", 3250, 2048, {"-F", "12", "-S", "2048", "-s", "1", "-r", "256"}, 2730}),
    caseName<StraddleCase>);

struct ManyWindowsCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    bool fromMemory;                      // with a patterned FAT; otherwise the image file as made
    std::vector<std::uint32_t> clusters;  // looked up in this order; 0 stands for the last one
};

class FatWindowMany : public ::testing::TestWithParam<ManyWindowsCase> {};

TEST_P(FatWindowMany, SixteenBitLookupsLoadTheWindowOfTheEntry) {
    const ManyWindowsCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", c.mkfs, c.sizeKiB);
    const Layout l = layoutOf(image);
    ASSERT_FALSE(l.fat12());
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    Bytes memory;
    if (c.fromMemory) {
        memory = vorn_test::readBytes(image);
        patternFirstFat(memory);
        serveFromMemory(memory);
    }
    // The FAT and what follows it, as the drive holds them.
    const Bytes around = c.fromMemory
                             ? Bytes(memory.begin() + static_cast<std::ptrdiff_t>(l.fatOffset()),
                                     memory.begin() + static_cast<std::ptrdiff_t>(l.fatOffset() + 2 * l.fatBytes()))
                             : readRange(image, l.fatOffset(), 2 * l.fatBytes());
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    const quenz::DriveGeometry& g = state->geometry;
    ASSERT_LT(g.sectorsPerWindow, g.sectorsPerFat);

    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    for (std::uint32_t k : c.clusters) {
        if (k == 0) k = l.lastCluster();
        quenz::fatEntry(*state, k);
        EXPECT_EQ(state->fatEntryBytes[0], around[2 * k]) << "cluster " << k;
        EXPECT_EQ(state->fatEntryBytes[1], around[2 * k + 1]) << "cluster " << k;
        const std::uint32_t window = 2 * k / g.bytesPerWindow + 1;
        EXPECT_EQ(state->currentFatWindow, window) << "cluster " << k;
        const auto start = around.begin() + static_cast<std::ptrdiff_t>((window - 1) * g.bytesPerWindow);
        EXPECT_TRUE(std::equal(start, start + g.bytesPerWindow, state->fatWindow.begin())) << "cluster " << k;
    }
    EXPECT_EQ(out.take(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatWindowMany,
    ::testing::Values(
        ManyWindowsCase{"ThirteenWindows", {"-F", "16", "-s", "1"}, 16384, true, {2, 2559, 2560, 20000, 3, 0, 2561}},
        ManyWindowsCase{
            "WindowsOf4096", {"-F", "16", "-S", "4096", "-s", "1", "-r", "256"}, 40960, true, {2047, 2048, 0, 2}},
        // The last window of a 256-sector FAT runs into the second FAT copy.
        ManyWindowsCase{"TwentySixWindows", {"-F", "16", "-s", "64", "-R", "512"}, 2097152, false, {0, 40000, 2}}),
    caseName<ManyWindowsCase>);

class FatWindowOutside : public ::testing::TestWithParam<std::uint32_t> {};

// A cluster number a damaged FAT or directory can give: nothing is read and
// the window stays as it is.
TEST_P(FatWindowOutside, ClusterOutsideTheDriveReadsNothing) {
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", 4141 * 512, {"-F", "12", "-s", "1", "-a"});
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    dos::MemoryDevice& device = serveFromMemory(vorn_test::readBytes(image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    quenz::loadFirstFatWindow(*state);
    quenz::fatEntry(*state, 4000);
    ASSERT_EQ(state->currentFatWindow, 2);
    const auto window = state->fatWindow;

    device.failReads(0, device.size());
    StdoutCapture out;
    quenz::fatEntry(*state, GetParam());
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(state->currentFatWindow, 2);
    EXPECT_EQ(state->fatWindow, window);
    EXPECT_EQ(state->fatEntryBytes[0], 0xFF);
    EXPECT_EQ(state->fatEntryBytes[1], 0xFF);
}

// The drive's clusters are 2 to 4085.
INSTANTIATE_TEST_SUITE_P(Cases, FatWindowOutside, ::testing::Values(0u, 1u, 4086u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu));

// ---- Drives quenz refuses ---------------------------------------------------------------

struct RefusedCase {
    const char* name;
    char drive;  // the drive the argument names; A is always a good diskette
    enum Image { exFat, sectorsOf8192, empty, noParameterBlock } image;
};

class DriveRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DriveRefused, NothingIsReadWrittenOrErased) {
    const RefusedCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path good = env.makeImage("good.img", {"-F", "12"}, 1440);
    env.addDrive('A', good);
    fs::path image;
    switch (c.image) {
        case RefusedCase::exFat:
        case RefusedCase::sectorsOf8192:
        case RefusedCase::noParameterBlock: {
            image = env.makeImage("bad.img", {"-F", "12"}, 1440);
            env.addDrive(c.drive, image);
            env.putFile(std::string(1, c.drive) + ":/X.TXT", "x");
            Bytes bytes = vorn_test::readBytes(image);
            if (c.image == RefusedCase::exFat) {
                // exFAT's boot sector: its name, and zeros where FAT keeps
                // its parameter block.
                std::copy_n("EXFAT   ", 8, bytes.begin() + 3);
                std::fill(bytes.begin() + 0x0B, bytes.begin() + 0x40, std::uint8_t{0});
            } else if (c.image == RefusedCase::sectorsOf8192) {
                store16(bytes, 0x0B, 8192);
            } else if (c.image == RefusedCase::noParameterBlock)
                std::fill(bytes.begin() + 0x0B, bytes.begin() + 0x24, std::uint8_t{0});
            vorn_test::writeBytes(image, bytes);
            break;
        }
        case RefusedCase::empty:
            image = env.path("bad.img");
            vorn_test::writeBytes(image, {});
            break;
    }
    env.addDrive(c.drive, image);
    env.setCurrentDirectory("A:/");
    const fs::path log = env.path("erase.log");
    const fs::path interpreter = env.path("interpreter.sh");
    {
        std::ofstream script(interpreter, std::ios::binary | std::ios::trunc);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
    }
    fs::permissions(interpreter, fs::perms::owner_all, fs::perm_options::replace);
    const Bytes goodBefore = vorn_test::readBytes(good);
    const Bytes before = vorn_test::readBytes(image);

    const std::string letter(1, static_cast<char>(c.drive - 'A' + 'a'));
    const vorn_test::ProcessResult result =
        env.run({vorn_test::programPath("quenz").string(), letter + ":x.txt"}, "", {"COMSPEC=" + interpreter.string()});

    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    const std::string named = std::string("Drive ") + c.drive + ":";
    EXPECT_EQ(result.out.rfind(named, 0), 0u) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_FALSE(fs::exists(log)) << "ERASE ran";
    EXPECT_EQ(vorn_test::readBytes(image), before);
    EXPECT_EQ(vorn_test::readBytes(good), goodBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveRefused,
                         ::testing::Values(RefusedCase{"ExFat", 'A', RefusedCase::exFat},
                                           RefusedCase{"SectorsOf8192", 'A', RefusedCase::sectorsOf8192},
                                           RefusedCase{"EmptyImage", 'A', RefusedCase::empty},
                                           RefusedCase{"NoParameterBlock", 'A', RefusedCase::noParameterBlock},
                                           RefusedCase{"OtherDriveNamed", 'C', RefusedCase::sectorsOf8192}),
                         caseName<RefusedCase>);

}  // namespace
