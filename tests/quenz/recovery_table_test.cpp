// SPDX-License-Identifier: MIT
// The Vorn File Table: its check and creation before the erase, with the
// question and the retry after the erase (run through the quenz program, on
// mkfs.fat images, as those paths can end the run); its windows and the
// recording of cluster chains into it (in this process, on drive A, as the
// recording pass drives them); and what a failing table read or write leaves
// behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "storage/block_device.h"
#include "dos/dos_state.h"
#include "dos/services.h"
#include "quenz/chain_recording.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"
#include "quenz/table_check.h"
#include "quenz/table_upkeep.h"
#include "quenz/table_window.h"
#include "tests/support/boot_layout.h"
#include "tests/support/case_names.h"
#include "tests/support/in_process_run.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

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

// FAT-shaped entries, in the FAT itself and in the table alike.

std::uint16_t entryOf(const Bytes& b, bool fat12, std::uint32_t k) {
    return vorn_test::fat_image::tableEntry(b, 0, fat12, k);
}

// Changes b in place. The 0 passed as the start works because b holds exactly one FAT or one
// table, beginning at entry 0. A caller with a whole image must first cut one FAT copy out of it,
// as the walk test does.
void setEntry(Bytes& b, bool fat12, std::uint32_t k, std::uint32_t value) {
    vorn_test::fat_image::setTableEntry(b, 0, fat12, k, value);
}

// Reads the image file afresh on each call. ERASE frees the chains it deletes, so a test that
// wants the old links must call this before it runs quenz.
Bytes firstFat(const fs::path& image) {
    const Layout l = layoutOf(image);
    return readRange(image, l.fatOffset(), l.fatBytes());
}

// The clusters of the chain from `first`, as the FAT (first copy, alone) holds it.
std::vector<std::uint32_t> fatChain(const Bytes& fat, const Layout& l, std::uint32_t first) {
    std::vector<std::uint32_t> chain;
    // End marks, the bad-cluster mark, reserved values, 0 and 1 all lie outside 2 to lastCluster,
    // so one range test ends the chain on any of them. The size limit ends the walk even when the
    // links form a loop. A `first` of 0 gives an empty chain.
    for (std::uint32_t k = first; k >= 2 && k <= l.lastCluster() && chain.size() < l.clusterCount();
         k = entryOf(fat, l.fat12(), k))
        chain.push_back(k);
    return chain;
}

std::uint32_t freeClusters(const Bytes& fat, const Layout& l) {
    std::uint32_t free = 0;
    // Starts at 2 because entries 0 and 1 stand for no cluster. It stops at the last cluster
    // because the FAT is rounded up to whole sectors: entries behind the last cluster may be zero
    // too and would be counted as room that does not exist.
    for (std::uint32_t k = 2; k <= l.lastCluster(); ++k)
        if (entryOf(fat, l.fat12(), k) == 0) ++free;
    return free;
}

// A live entry of the root directory.
struct RootEntry {
    // The attributes come from byte 11 of the 32-byte directory entry, the first cluster from
    // bytes 26 and 27, the size from bytes 28 to 31. An empty file has first cluster 0.
    std::uint8_t attributes;
    std::uint16_t firstCluster;
    std::uint32_t size;
};

// `name11` is the name as the directory stores it: 8 characters and 3 characters, padded with
// spaces, without the dot. shortName builds it from an ordinary name. The result is nullopt when
// no live entry matches.
std::optional<RootEntry> rootEntry(const fs::path& image, const std::string& name11) {
    const Layout l = layoutOf(image);
    const Bytes root = readRange(image, l.sectorOffset(l.firstRootSector()), std::size_t{l.rootEntries} * 32);
    for (std::size_t at = 0; at < root.size(); at += 32) {
        // A first byte of 0 marks the end of the directory: no entry behind it is in use, so the
        // search can stop. 0xE5 marks a deleted entry and attribute 0x0F a piece of a long name;
        // both are passed over and the search goes on.
        if (root[at] == 0x00) break;
        if (root[at] == 0xE5 || root[at + 11] == 0x0F) continue;
        if (std::equal(name11.begin(), name11.end(), root.begin() + static_cast<std::ptrdiff_t>(at)))
            return RootEntry{root[at + 11], load16(root, at + 26), load32(root, at + 28)};
    }
    return std::nullopt;
}

// Counts the slots a new file could take, both never used (0x00) and deleted (0xE5). Unlike
// rootEntry it does not stop at the first 0x00, since every slot behind it is free as well and has
// to be counted.
std::size_t freeRootEntries(const fs::path& image) {
    const Layout l = layoutOf(image);
    const Bytes root = readRange(image, l.sectorOffset(l.firstRootSector()), std::size_t{l.rootEntries} * 32);
    std::size_t free = 0;
    for (std::size_t at = 0; at < root.size(); at += 32)
        if (root[at] == 0x00 || root[at] == 0xE5) ++free;
    return free;
}

// The table's name in directory form, as rootEntry wants it. VORNFILE fills all 8 characters, so
// no padding shows.
const std::string tableName = "VORNFILETAB";

// Where byte x of a file lies in the image.
std::uint64_t fileByteOffset(const fs::path& image, const std::string& name11, std::uint32_t x) {
    // Goes through the file's chain, so it is right for a fragmented file too. With 512-byte
    // clusters byte 5120 is byte 0 of the chain's entry 10. The answer holds for this one byte; a
    // caller that wants a range must check that the range is contiguous. A missing file or an x
    // past the last cluster records a failure and gives 0.
    const Layout l = layoutOf(image);
    const std::optional<RootEntry> entry = rootEntry(image, name11);
    EXPECT_TRUE(entry.has_value());
    const std::vector<std::uint32_t> chain = fatChain(firstFat(image), l, entry ? entry->firstCluster : 0);
    const std::uint32_t index = x / l.bytesPerCluster();
    EXPECT_LT(index, chain.size());
    return index < chain.size() ? l.clusterOffset(chain[index]) + x % l.bytesPerCluster() : 0;
}

// Changes the letters a to z and leaves digits, dots, colons and backslashes alone. The expected
// command lines and the names looked up in the directory are in capitals.
std::string upper(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Table contents as an earlier run could have left them: no byte zero.
Bytes earlierRun(std::uint32_t size) {
    // Values run from 1 to 251: i = 0 gives 1, i = 7 gives 259 % 251 + 1 = 9. The pattern repeats
    // every 251 bytes, which divides no window size, so windows start differently: byte 0 is 1 and
    // byte 5120 is 187. A window loaded from or stored to the wrong place therefore shows up in a
    // comparison.
    Bytes bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(((i * 37) % 251) + 1);
    return bytes;
}

// The table as the recording pass keeps it true when it has written the
// links of `recorded`: in window 1 and in every window that holds a byte of
// a recorded entry (the whole table when it fits one window), the entry of
// every other cluster that `fat` shows in use is cleared, as its recorded
// chain was overwritten; an entry whose bytes lie in two windows stays.
Bytes keptTrue(Bytes table, const Bytes& fat, const Layout& l, const std::vector<std::uint32_t>& recorded) {
    const std::uint32_t sectorsPerWindow = 5120u / l.bytesPerSector;
    const std::uint32_t w = sectorsPerWindow * l.bytesPerSector;
    const bool oneWindow = sectorsPerWindow >= l.sectorsPerFat;
    std::set<std::uint32_t> windows{0};
    for (const std::uint32_t k : recorded) {
        windows.insert(entryOffset(l.fat12(), k) / w);
        windows.insert((entryOffset(l.fat12(), k) + 1) / w);
    }
    for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) {
        if (entryOf(fat, l.fat12(), k) == 0 || std::find(recorded.begin(), recorded.end(), k) != recorded.end())
            continue;
        const std::uint32_t e = entryOffset(l.fat12(), k);
        if (!oneWindow && (e / w != (e + 1) / w || windows.count(e / w) == 0)) continue;
        setEntry(table, l.fat12(), k, 0);
    }
    return table;
}

void expectClean(const fs::path& image) {
    // Passes only when fsck ends with 0; its output goes into the failure message.
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Files put (or removed) in this order on a fresh image. mtools allocates
// first fit from cluster 2, so the order decides every file's clusters.
struct Lay {
    // `clusters` matters for `put` alone; rows that remove a file pass 0.
    enum Op { put, remove } op;
    const char* name;
    std::uint32_t clusters;
};

// Drive A must already be added to the environment, as the paths start with A:/. The ASSERT below
// leaves only this function, so a test that must not go on with a half-laid image wraps the call
// in ASSERT_NO_FATAL_FAILURE.
void layFiles(vorn_test::TestEnvironment& env, const fs::path& image, const std::vector<Lay>& layout) {
    const std::uint32_t bytesPerCluster = layoutOf(image).bytesPerCluster();
    for (const Lay& step : layout) {
        const std::string path = std::string("A:/") + step.name;
        if (step.op == Lay::put) {
            // The size is an exact multiple of the cluster size, so the file takes precisely
            // `clusters` clusters and the next file's place can be worked out. Its bytes are all
            // the first letter of its name.
            env.putFile(path, std::string(std::size_t{step.clusters} * bytesPerCluster, step.name[0]));
        } else {
            const vorn_test::ProcessResult r = vorn_test::runProcess({"mdel", path});
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        }
    }
}

// "E.BIN" becomes "E", seven spaces and "BIN". A name without a dot gets three spaces as its
// extension. resize also cuts: a base over 8 or an extension over 3 characters loses its end.
// Letters keep their case, so names must be given in capitals.
std::string shortName(const std::string& name) {
    const std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    extension.resize(3, ' ');
    return base + extension;
}

// ---- The messages ------------------------------------------------------------

const std::string wrongSize =
    "Invalid VORN FILE TABLE size.\n"
    "Use ULMEK to erase the bad VORN FILE TABLE.\n"
    "A new valid Vorn File Table will get created,\n"
    "only if the bad one is first erased.\n";
// The last line of every run that ends before the erase to keep the table.
const std::string nothingErased = "Nothing was erased.\n";
const std::string insufficient =
    "\nInsufficient disk space to build a Vorn File Table.\n"
    "Please erase any unneeded files so that a\n"
    "Vorn File Table can be built.\n";
const std::string notCreated =
    "\n\nThis disk does not have a Vorn File Table.\n"
    "An attempt to create the Vorn File Table was unsuccessful.\n";
const std::string rootFullMessage =
    "REASON:  The root directory is full.\n"
    "At least one file or subdirectory should be erased from the\n"
    "root directory, so that a Vorn File Table can be built.\n"
    "Please erase any unneeded files or subdirectories\n"
    "from the root directory.\n\n";
const std::string question = "\nProceed with erase anyway (Y/N)? ";
// Said before a table is built over what an erased file may still need.
const std::string takesErasedSlot =
    "The Vorn File Table takes the directory entry of an erased file: "
    "the root directory has no unused entry left.\n";
const std::string takesErasedClusters =
    "The Vorn File Table takes clusters that erased files may still need: "
    "too few other clusters are free.\n";

// ---- Whole runs of quenz -------------------------------------------------------

// Drive A on one image, current, with either the real command interpreter
// or a stand-in that only notes that ERASE was asked for.
class QuenzWorld {
public:
    QuenzWorld(const std::vector<std::string>& mkfs, std::uint64_t sizeKiB) {
        image_ = env_.makeImage("a.img", mkfs, sizeKiB);
        env_.addDrive('A', image_);
        env_.setCurrentDirectory("A:/");
        std::ofstream script(interpreter(), std::ios::binary | std::ios::trunc);
        script << "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" << log().string() << "'\n";
        // The script has to be closed, and so written out, before quenz can run it; it also needs
        // the execute permission set next.
        script.close();
        fs::permissions(interpreter(), fs::perms::owner_all, fs::perm_options::replace);
    }

    vorn_test::TestEnvironment& env() { return env_; }
    const fs::path& image() const { return image_; }
    Layout layout() const { return layoutOf(image_); }
    // A valid table has the size of one FAT copy: 9 sectors of 512 bytes, 4608 bytes, on the 1440
    // KiB diskette.
    std::uint32_t tableSize() const { return layout().fatBytes(); }

    vorn_test::ProcessResult quenz(const std::string& argument, const std::string& keys, bool commandCom) {
        const std::vector<std::string> environment =
            commandCom
                ? std::vector<std::string>{"-COMSPEC",
                                           "PATH=" + vorn_test::programPath("command.com").parent_path().string()}
                : std::vector<std::string>{"COMSPEC=" + interpreter().string()};
        return env_.run({vorn_test::programPath("quenz").string(), argument}, keys, environment);
    }

    // The command lines the stand-in interpreter was given; empty when
    // ERASE never ran.
    std::string eraseLines() const {
        // When the log was never made the stream does not open, nothing is copied and the string
        // stays empty. That is why comparing with "" is enough to show that ERASE did not run.
        std::ifstream in(log(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Read from the directory in the image file at each call, so it shows the state after the
    // latest run; nullopt means that the root has no table.
    std::optional<RootEntry> table() const { return rootEntry(image_, tableName); }
    Bytes tableBytes() { return toBytes(env_.readFile("A:/VORNFILE.TAB")); }

private:
    fs::path interpreter() const { return env_.path("interpreter.sh"); }
    fs::path log() const { return env_.path("erase.log"); }

    vorn_test::TestEnvironment env_;
    fs::path image_;
};

// The clusters of a file, as the FAT holds them before the erase.
std::vector<std::uint32_t> clustersOf(const fs::path& image, const std::string& name) {
    // Must be called before the run that erases the file: afterwards its directory entry is gone
    // and its chain is freed.
    const std::optional<RootEntry> file = rootEntry(image, shortName(name));
    EXPECT_TRUE(file.has_value()) << name;
    return file ? fatChain(firstFat(image), layoutOf(image), file->firstCluster) : std::vector<std::uint32_t>{};
}

// The table as quenz leaves it when `erased` are the clusters of the files
// it was about to erase: read-only, one FAT in size, every entry zero but
// those of the erased clusters, which hold either nothing or the link the
// FAT held before the erase.
void expectTable(QuenzWorld& world, const Bytes& fatBefore, const std::vector<std::uint32_t>& erased) {
    // An empty `erased` asks for a table in which every cluster's entry is zero, which is what a
    // table built after the erase must look like.
    const std::optional<RootEntry> entry = world.table();
    ASSERT_TRUE(entry.has_value()) << "no table";
    EXPECT_EQ(entry->attributes, dos::attrReadOnly);
    EXPECT_EQ(entry->size, world.tableSize());
    const Bytes table = world.tableBytes();
    ASSERT_EQ(table.size(), world.tableSize());
    const Layout l = world.layout();
    // The loop starts at cluster 2, so the start of the table is checked here: with 16-bit entries
    // this is entry 0, with 12-bit entries it is entry 0 and the low nibble of entry 1.
    EXPECT_EQ(load16(table, 0), 0);
    for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) {
        const std::uint16_t value = entryOf(table, l.fat12(), k);
        // An entry of an erased cluster may hold 0 or the old link, and a wrong one lets the loop
        // go on. For any other cluster a value other than 0 ends the check at once, with the
        // cluster's number in the message.
        if (std::find(erased.begin(), erased.end(), k) != erased.end())
            EXPECT_TRUE(value == 0 || value == entryOf(fatBefore, l.fat12(), k)) << "cluster " << k;
        else
            ASSERT_EQ(value, 0) << "cluster " << k;
    }
}

// The real command interpreter runs here, so X.TXT really goes. Its 3000 bytes need six clusters
// of 512 (5 x 512 = 2560 is too little), and Y.TXT beside it shows that other files and their
// table entries are left alone.
TEST(QuenzTable, FreshDisketteGetsAReadOnlyTableOfOneFat) {
    QuenzWorld world({"-F", "12"}, 1440);
    world.env().putFile("A:/X.TXT", std::string(3000, 'x'));
    world.env().putFile("A:/Y.TXT", "y");
    ASSERT_EQ(world.tableSize(), 4608u);
    // Both the FAT and the chain of X.TXT are taken before the run, as the erase sets those links
    // to zero.
    const Bytes fatBefore = firstFat(world.image());
    const std::vector<std::uint32_t> erased = clustersOf(world.image(), "X.TXT");
    ASSERT_EQ(erased.size(), 6u);

    const vorn_test::ProcessResult result = world.quenz("A:X.TXT", "", true);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(world.env().exists("A:/X.TXT"));
    EXPECT_TRUE(world.env().exists("A:/Y.TXT"));
    expectTable(world, fatBefore, erased);
    expectClean(world.image());
}

// 256 sectors of 512 bytes make 131072 bytes, which is 2 to the power of 17. The low 8 bits of the
// sector count and the low 16 bits of the size are all zero, so a calculation cut to a byte or a
// 16-bit word would come out as an empty table.
TEST(QuenzTable, FatOf256SectorsGetsATableOf131072Bytes) {
    QuenzWorld world({"-F", "16", "-s", "64", "-R", "512"}, 2097152);
    ASSERT_EQ(world.layout().sectorsPerFat, 256);
    ASSERT_EQ(world.tableSize(), 131072u);
    world.env().putFile("A:/X.TXT", std::string(100000, 'x'));
    const Bytes fatBefore = firstFat(world.image());
    const std::vector<std::uint32_t> erased = clustersOf(world.image(), "X.TXT");

    const vorn_test::ProcessResult result = world.quenz("A:X.TXT", "", true);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(world.env().exists("A:/X.TXT"));
    expectTable(world, fatBefore, erased);
    expectClean(world.image());
}

// ---- The check of a table that is there -------------------------------------------

struct RightSizeCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    enum Content { zeros, ones, earlier } content;
    // An empty string leaves the attributes as the copying of the file set them.
    std::string attributes;  // mattrib flags
};

class TableCheckRightSize : public ::testing::TestWithParam<RightSizeCase> {};

TEST_P(TableCheckRightSize, IsTakenWhateverItHolds) {
    const RightSizeCase& c = GetParam();
    QuenzWorld world(c.mkfs, c.sizeKiB);
    const std::uint32_t size = world.tableSize();
    const Bytes content = c.content == RightSizeCase::zeros  ? Bytes(size, 0)
                          : c.content == RightSizeCase::ones ? Bytes(size, 0xFF)
                                                             : earlierRun(size);
    world.env().putFile("A:/VORNFILE.TAB", toText(content));
    if (!c.attributes.empty()) world.env().setAttributes("A:/VORNFILE.TAB", c.attributes);
    const Bytes fat = firstFat(world.image());

    // No file of that name: nothing is recorded, and the table is all that
    // quenz looks at. Its content is taken as it is, but for the entries of
    // clusters in use (the table's own, at least): those are cleared.
    const vorn_test::ProcessResult result = world.quenz("NOFILE.TXT", "", false);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(world.eraseLines(), "erase NOFILE.TXT  \n");
    EXPECT_EQ(world.tableBytes(), keptTrue(content, fat, world.layout(), {}));
    expectClean(world.image());
}

// The rows differ in content, attributes and entry width, never in size. The 0xFF bytes and the
// earlier run's bytes show that a table is judged by its size and not by what is in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableCheckRightSize,
    ::testing::Values(RightSizeCase{"ZerosReadOnly", {"-F", "12"}, 1440, RightSizeCase::zeros, "+r"},
                      RightSizeCase{"AllOnes", {"-F", "12"}, 1440, RightSizeCase::ones, ""},
                      RightSizeCase{"EarlierRunHiddenSystem", {"-F", "12"}, 1440, RightSizeCase::earlier, "+r +h +s"},
                      RightSizeCase{"Fat16EarlierRun", {"-F", "16", "-s", "1"}, 16384, RightSizeCase::earlier, "+r"}),
    caseName<RightSizeCase>);

struct WrongSizeCase {
    const char* name;
    std::int64_t sizeChange;  // from one FAT's size; a large negative one gives 0
};

class TableCheckWrongSize : public ::testing::TestWithParam<WrongSizeCase> {};

TEST_P(TableCheckWrongSize, IsRefusedAndNothingIsErased) {
    const WrongSizeCase& c = GetParam();
    QuenzWorld world({"-F", "12"}, 1440);
    world.env().putFile("A:/X.TXT", "x");
    // Worked out in signed 64 bits so that the large negative change cannot wrap around: 4608 -
    // 100000 is raised to 0. The other rows give 4607, 4609 and 9216 bytes.
    const std::int64_t size = std::max<std::int64_t>(0, std::int64_t{world.tableSize()} + c.sizeChange);
    const Bytes content = earlierRun(static_cast<std::uint32_t>(size));
    world.env().putFile("A:/VORNFILE.TAB", toText(content));
    world.env().setAttributes("A:/VORNFILE.TAB", "+r");

    const vorn_test::ProcessResult result = world.quenz("X.TXT", "", false);

    // Exit code 3 is the end of a run that stopped before the erase, the same code that a refused
    // question gives in the creation test below.
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.out, wrongSize + nothingErased);
    EXPECT_EQ(world.eraseLines(), "") << "ERASE ran";
    EXPECT_TRUE(world.env().exists("A:/X.TXT"));
    EXPECT_EQ(world.tableBytes(), content);
    // Read-only again: a plain ERASE cannot take it, ulmek can.
    const std::optional<RootEntry> entry = world.table();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->attributes, dos::attrReadOnly);
    expectClean(world.image());
}

INSTANTIATE_TEST_SUITE_P(Cases, TableCheckWrongSize,
                         ::testing::Values(WrongSizeCase{"Empty", -100000}, WrongSizeCase{"OneByteShort", -1},
                                           WrongSizeCase{"OneByteOver", 1}, WrongSizeCase{"TwoFats", 4608}),
                         caseName<WrongSizeCase>);

// ---- Building a table, the question, the retry after the erase ----------------------

struct CreationCase {
    // `room` decides why the table can or cannot be built. `table` is what the root holds at the
    // end: no table, one with the links of the erased file, or one with zeros only, as it is when
    // the table could be built only after ERASE had freed the chain.
    const char* name;
    enum Room { exactlyTheTable, oneClusterShort, rootFull } room;
    std::string argument;
    std::string keys;
    bool commandCom;  // the real interpreter, which deletes; otherwise the stand-in
    std::string out;
    bool erased;  // ERASE ran
    enum Table { none, recorded, empty } table;
};

class TableCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(TableCreation, BuildsAsksAndRetries) {
    const CreationCase& c = GetParam();
    QuenzWorld world(c.room == CreationCase::rootFull ? std::vector<std::string>{"-F", "12", "-r", "16"}
                                                      : std::vector<std::string>{"-F", "12"},
                     1440);
    world.env().putFile("A:/X.TXT", "x");
    const Layout l = world.layout();
    const std::uint32_t tableClusters = world.tableSize() / l.bytesPerCluster();
    if (c.room == CreationCase::rootFull) {
        for (std::size_t i = 1; freeRootEntries(world.image()) > 0; ++i)
            world.env().putFile("A:/F" + std::to_string(i) + ".TXT", "f");
    } else {
        const std::uint32_t wanted = c.room == CreationCase::exactlyTheTable ? tableClusters : tableClusters - 1;
        const std::uint32_t free = freeClusters(firstFat(world.image()), l);
        world.env().putFile("A:/FILL.BIN", std::string(std::size_t{free - wanted} * l.bytesPerCluster(), 'f'));
        ASSERT_EQ(freeClusters(firstFat(world.image()), l), wanted);
    }
    const Bytes fatBefore = firstFat(world.image());
    const std::string target = upper(c.argument.substr(c.argument.find(':') + 1));
    const std::vector<std::uint32_t> erased = clustersOf(world.image(), target);

    const vorn_test::ProcessResult result = world.quenz(c.argument, c.keys, c.commandCom);

    // N or the end of input ends the run before the erase (3).
    EXPECT_EQ(result.exitCode, c.erased ? 0 : 3) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (c.commandCom)
        EXPECT_EQ(world.env().exists("A:/" + target), !c.erased);
    else
        EXPECT_EQ(world.eraseLines(), c.erased ? "erase " + upper(c.argument) + "  \n" : "");
    if (!c.erased) {
        EXPECT_TRUE(world.env().exists("A:/" + target));
    }
    switch (c.table) {
        case CreationCase::none: EXPECT_FALSE(world.table().has_value()); break;
        case CreationCase::recorded: expectTable(world, fatBefore, erased); break;
        case CreationCase::empty: expectTable(world, fatBefore, {}); break;
    }
    expectClean(world.image());
}

// The answer is echoed in capitals, so "y" and "Y" both print "Y". Another key such as "q" is
// echoed too and the question is put again.
const std::string yes = question + "Y\n";
const std::string no = question + "N\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TableCreation,
    ::testing::Values(CreationCase{"FreeSpaceExactlyTheTable", CreationCase::exactlyTheTable, "a:x.txt", "", false, "",
                                   true, CreationCase::recorded},
                      CreationCase{"ShortAnswerN", CreationCase::oneClusterShort, "X.TXT", "n", false,
                                   insufficient + no, false, CreationCase::none},
                      CreationCase{"ShortAnswerUpperN", CreationCase::oneClusterShort, "X.TXT", "N", false,
                                   insufficient + no, false, CreationCase::none},
                      CreationCase{"ShortEndOfInput", CreationCase::oneClusterShort, "X.TXT", "", false,
                                   insufficient + question + "\n", false, CreationCase::none},
                      // No question in the retry: the three lines once more, and no table.
                      CreationCase{"ShortQThenY", CreationCase::oneClusterShort, "X.TXT", "qy", false,
                                   insufficient + question + "Q\n" + yes + insufficient, true, CreationCase::none},
                      // The room is FILL.BIN's, just erased: the table says it takes its clusters.
                      CreationCase{"ShortYesAndTheEraseMakesRoom", CreationCase::oneClusterShort, "A:FILL.BIN", "y",
                                   true, insufficient + yes + takesErasedClusters, true, CreationCase::empty},
                      CreationCase{"RootFullAnswerN", CreationCase::rootFull, "X.TXT", "n", false,
                                   notCreated + rootFullMessage + no, false, CreationCase::none},
                      CreationCase{"RootFullYesStillFull", CreationCase::rootFull, "X.TXT", "y", false,
                                   notCreated + rootFullMessage + yes + notCreated + rootFullMessage, true,
                                   CreationCase::none},
                      // The one free entry is X.TXT's, just erased.
                      CreationCase{"RootFullYesAndTheEraseFreesAnEntry", CreationCase::rootFull, "X.TXT", "Y", true,
                                   notCreated + rootFullMessage + yes + takesErasedSlot, true, CreationCase::empty}),
    caseName<CreationCase>);

// 16,384 free clusters of 256 KiB: 4 GiB of room, 2^32 bytes exactly.
TEST(TableCreationRoom, FreeSpaceBeyond32BitsIsRoomEnough) {
    vorn_test::TestEnvironment env;
    const fs::path image =
        format(env, "a.img", 16400ull * 256 * 1024, {"-F", "16", "-S", "4096", "-s", "64", "-r", "256"});
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    const Layout l = layoutOf(image);
    ASSERT_EQ(l.bytesPerCluster(), 256u * 1024);
    const std::uint32_t free = freeClusters(firstFat(image), l);
    ASSERT_GT(free, 16384u);
    env.putFile("A:/X.TXT", std::string(std::size_t{free - 16384} * l.bytesPerCluster(), 'x'));
    ASSERT_EQ(freeClusters(firstFat(image), l), 16384u);
    const fs::path interpreter = env.path("interpreter.sh");
    {
        std::ofstream script(interpreter, std::ios::binary | std::ios::trunc);
        script << "#!/bin/sh\nexit 0\n";
    }
    fs::permissions(interpreter, fs::perms::owner_all, fs::perm_options::replace);

    const vorn_test::ProcessResult result =
        env.run({vorn_test::programPath("quenz").string(), "NOFILE.TXT"}, "", {"COMSPEC=" + interpreter.string()});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::optional<RootEntry> table = rootEntry(image, tableName);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->size, l.fatBytes());
    EXPECT_EQ(table->attributes, dos::attrReadOnly);
    expectClean(image);
}

// ---- A run in this process on drive A ------------------------------------------------

using vorn_test::startDrive;

// A fresh run state's target is drive A; its table goes there.
void readGeometryOfA(quenz::RunState& state) {
    state.tablePath[0] = 'A';
    ASSERT_TRUE(quenz::readGeometry(state, state.targetDrive));
}

// Opens the table as the recording pass does and makes its first window
// current: a table that fits one window is read whole.
void openTable(quenz::RunState& state) {
    const dos::DosResult<dos::FileHandle> opened = dos::openFile(state.tablePath, 2);
    ASSERT_TRUE(opened);
    state.tableHandle = *opened;
    state.tableOpen = true;
    state.tableFound = true;
    if (!quenz::tableInOneWindow(state)) {
        quenz::loadTableWindow(state, 1);
        return;
    }
    const std::span<std::uint8_t> whole(state.tableWindow.data(), quenz::tableSize(state.geometry));
    const dos::DosResult<std::uint16_t> read = dos::readFile(state.tableHandle, whole);
    ASSERT_TRUE(read);
    ASSERT_EQ(*read, whole.size());
    state.currentTableWindow = 1;
    quenz::keepOriginalWindow(state, 1);
    quenz::clearTakenClusters(state);
}

// Writes the current window back and closes the table.
void closeTable(quenz::RunState& state) {
    // Changes to the current window exist only in memory until it is stored. A window switch
    // writes the one it leaves, but nothing else writes the last one, so closing without this step
    // would lose the newest entries.
    quenz::storeTableWindow(state, state.currentTableWindow);
    ASSERT_TRUE(dos::closeFile(state.tableHandle));
}

// The table's bytes as DOS reads them (also from a drive in memory).
Bytes tableThroughDos(const quenz::RunState& state) {
    // Needed where the drive is a MemoryDevice: what the run writes there never reaches the image
    // file, so the usual reading of the file would show the old table.
    Bytes bytes;
    const dos::DosResult<dos::FileHandle> opened = dos::openFile(state.tablePath, 0);
    EXPECT_TRUE(opened);
    if (!opened) return bytes;
    std::vector<std::uint8_t> chunk(4096);
    for (;;) {
        const dos::DosResult<std::uint16_t> read = dos::readFile(*opened, chunk);
        EXPECT_TRUE(read);
        // A read of zero bytes is the end of the file. An error also leaves the loop, with its
        // failure recorded, and what was read so far is returned.
        if (!read || *read == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + *read);
    }
    dos::closeFile(*opened);
    return bytes;
}

using vorn_test::StdoutCapture;

// ---- Table windows ---------------------------------------------------------------------

struct WindowCase {
    const char* name;
    std::uint64_t bytes;
    std::vector<std::string> mkfs;
    // A row's table size is fullWindows x bytesPerWindow + lastWindow: 25 x 5120 + 3072 = 131072
    // for the FAT of 256 sectors, 4 x 4096 + 4096 = 20480 for sectors of 4096 bytes.
    std::uint32_t fullWindows;  // of bytesPerWindow bytes, then
    std::uint32_t lastWindow;   // the size of the last one
};

class TableWindowTransfer : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TableWindowTransfer, EachWindowMovesItsOwnBytes) {
    const WindowCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", c.bytes, c.mkfs);
    env.addDrive('A', image);
    const std::uint32_t size = layoutOf(image).fatBytes();
    const Bytes before = earlierRun(size);
    env.putFile("A:/VORNFILE.TAB", toText(before));
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_FALSE(quenz::tableInOneWindow(*state));
    const std::uint32_t w = state->geometry.bytesPerWindow;

    ASSERT_NO_FATAL_FAILURE(openTable(*state));
    StdoutCapture out;
    const std::uint32_t windows = c.fullWindows + 1;
    for (std::uint32_t n = 1; n <= windows; ++n) {
        const std::uint32_t bytes = n < windows ? w : c.lastWindow;
        state->tableWindow.fill(0);
        quenz::loadTableWindow(*state, static_cast<std::uint8_t>(n));
        EXPECT_EQ(state->currentTableWindow, n);
        const auto from = before.begin() + static_cast<std::ptrdiff_t>((n - 1) * w);
        EXPECT_TRUE(std::equal(from, from + bytes, state->tableWindow.begin())) << "window " << n;
        EXPECT_TRUE(std::all_of(state->tableWindow.begin() + bytes, state->tableWindow.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "window " << n << " read more than its bytes";
        for (std::uint32_t i = 0; i < bytes; ++i)
            state->tableWindow[i] = static_cast<std::uint8_t>(~state->tableWindow[i]);
        // What lies beyond the window's bytes must not reach the file.
        std::fill(state->tableWindow.begin() + bytes, state->tableWindow.end(), std::uint8_t{0xEE});
        quenz::storeTableWindow(*state, static_cast<std::uint8_t>(n));
        EXPECT_EQ(state->currentTableWindow, n);
    }
    ASSERT_TRUE(dos::closeFile(state->tableHandle));
    EXPECT_EQ(out.take(), "");

    Bytes inverted = before;
    for (std::uint8_t& b : inverted) b = static_cast<std::uint8_t>(~b);
    EXPECT_EQ(toBytes(env.readFile("A:/VORNFILE.TAB")), inverted);
    expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableWindowTransfer,
    ::testing::Values(
        WindowCase{"TwelveSectors", 4141 * 512, {"-F", "12", "-s", "1", "-a"}, 1, 1024},
        WindowCase{"SectorsOf2048", 3250 * 2048, {"-F", "12", "-S", "2048", "-s", "1", "-r", "256"}, 1, 2048},
        WindowCase{"SectorsOf4096", 40960 * 1024, {"-F", "16", "-S", "4096", "-s", "1", "-r", "256"}, 4, 4096},
        WindowCase{"FatOf256Sectors", 2048ull * 1024 * 1024, {"-F", "16", "-s", "64", "-R", "512"}, 25, 3072}),
    caseName<WindowCase>);

struct OneWindowCase {
    const char* name;
    std::uint64_t bytes;
    std::vector<std::string> mkfs;
};

class TableWindowSingle : public ::testing::TestWithParam<OneWindowCase> {};

// The window is filled with bytes that differ from the file. ensureTableWindow is then asked for
// both bytes of every entry from 0 to the last cluster. Neither the buffer nor the file may
// change, so there was neither a load nor a store.
TEST_P(TableWindowSingle, EnsuringAWindowNeverTransfers) {
    const OneWindowCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", c.bytes, c.mkfs);
    env.addDrive('A', image);
    const Layout l = layoutOf(image);
    const Bytes before = earlierRun(l.fatBytes());
    env.putFile("A:/VORNFILE.TAB", toText(before));
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_TRUE(quenz::tableInOneWindow(*state));
    ASSERT_NO_FATAL_FAILURE(openTable(*state));

    // Bytes no window of the file holds: any load would replace them.
    state->tableWindow.fill(0xC3);
    const auto window = state->tableWindow;
    for (std::uint32_t k = 0; k <= l.lastCluster(); ++k) {
        quenz::ensureTableWindow(*state, k, quenz::EntryByte::second);
        quenz::ensureTableWindow(*state, k, quenz::EntryByte::first);
    }
    EXPECT_EQ(state->tableWindow, window);
    EXPECT_EQ(state->currentTableWindow, 1);
    // Closed directly and not with closeTable, which would store the window and put the 0xC3 bytes
    // into the file.
    ASSERT_TRUE(dos::closeFile(state->tableHandle));
    // Nor was anything written.
    EXPECT_EQ(toBytes(env.readFile("A:/VORNFILE.TAB")), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableWindowSingle,
                         ::testing::Values(OneWindowCase{"Diskette", 2880 * 512, {"-F", "12"}},
                                           OneWindowCase{
                                               "TableAsLargeAsTheWindow", 3235 * 512, {"-F", "12", "-s", "1", "-a"}}),
                         caseName<OneWindowCase>);

// The table has 12 sectors: window 1 holds bytes 0 to 5119, window 2 bytes 5120 to 6143. Single
// bytes are changed in memory, and whether each survives shows whether the window was kept,
// written out or read again.
TEST(TableWindowSwap, OnlyAnotherWindowIsTransferred) {
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", 4141 * 512, {"-F", "12", "-s", "1", "-a"});
    env.addDrive('A', image);
    const Bytes before = earlierRun(6144);
    env.putFile("A:/VORNFILE.TAB", toText(before));
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_NO_FATAL_FAILURE(openTable(*state));
    ASSERT_EQ(state->currentTableWindow, 1);

    // Same window: nothing read back over the change, nothing written.
    state->tableWindow[0] = 0x00;
    // Cluster 100 has its entry at bytes 150 and 151, both in window 1. A reload would bring back
    // the 1 that the file holds at byte 0.
    quenz::ensureTableWindow(*state, 100, quenz::EntryByte::first);
    quenz::ensureTableWindow(*state, 100, quenz::EntryByte::second);
    EXPECT_EQ(state->tableWindow[0], 0x00);
    EXPECT_EQ(state->currentTableWindow, 1);

    // Cluster 3413's entry: byte 5119 in window 1, byte 5120 in window 2.
    quenz::ensureTableWindow(*state, 3413, quenz::EntryByte::second);
    EXPECT_EQ(state->currentTableWindow, 2);
    EXPECT_TRUE(std::equal(before.begin() + 5120, before.end(), state->tableWindow.begin()));
    state->tableWindow[1] = 0x00;
    // Cluster 4000's entry starts at byte 6000, still in window 2, so the change made just before
    // must stay in the buffer.
    quenz::ensureTableWindow(*state, 4000, quenz::EntryByte::first);
    EXPECT_EQ(state->tableWindow[1], 0x00);
    quenz::ensureTableWindow(*state, 3413, quenz::EntryByte::first);
    EXPECT_EQ(state->currentTableWindow, 1);
    // Window 1 went to the file with its change and came back from there.
    EXPECT_EQ(state->tableWindow[0], 0x00);
    EXPECT_TRUE(std::equal(before.begin() + 1, before.begin() + 5120, state->tableWindow.begin() + 1));
    // This switch stores window 1 and reads window 2 from the file. The zero at its byte 1 can
    // only be there because the switch before stored window 2 on leaving it.
    quenz::ensureTableWindow(*state, 3413, quenz::EntryByte::second);
    EXPECT_EQ(state->tableWindow[1], 0x00);
    ASSERT_NO_FATAL_FAILURE(closeTable(*state));

    // Byte 1 of window 2 is byte 5120 + 1 of the file. Everything except the two changed bytes
    // must be as it was, although both windows were moved several times.
    Bytes expected = before;
    expected[0] = 0x00;
    expected[5121] = 0x00;
    EXPECT_EQ(toBytes(env.readFile("A:/VORNFILE.TAB")), expected);
    expectClean(image);
}

// A table of five windows whose windows are first read in another order
// than their own (a chain can jump to any window), changed and written:
// putting back what was written gives every window its bytes from before.
TEST(TableWindowKeep, WindowsReadInAnyOrderArePutBackAsTheyWere) {
    const std::vector<std::vector<std::uint8_t>> orders = {{3, 5, 1, 4, 2}, {2, 1}, {5}, {1, 2, 3, 4, 5}};
    for (const std::vector<std::uint8_t>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        vorn_test::TestEnvironment env;
        const fs::path image = format(env, "a.img", 40960 * 1024, {"-F", "16", "-S", "4096", "-s", "1", "-r", "256"});
        env.addDrive('A', image);
        const Bytes before = earlierRun(layoutOf(image).fatBytes());
        env.putFile("A:/VORNFILE.TAB", toText(before));
        ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
        auto state = std::make_unique<quenz::RunState>();
        ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
        const std::uint32_t w = state->geometry.bytesPerWindow;
        ASSERT_EQ((before.size() + w - 1) / w, 5u);
        const dos::DosResult<dos::FileHandle> opened = dos::openFile(state->tablePath, 2);
        ASSERT_TRUE(opened);
        state->tableHandle = *opened;
        for (const std::uint8_t n : order) {
            quenz::loadTableWindow(*state, n);
            const std::uint32_t bytes =
                std::min<std::uint32_t>(w, static_cast<std::uint32_t>(before.size()) - (n - 1u) * w);
            for (std::uint32_t i = 0; i < bytes; ++i)
                state->tableWindow[i] = static_cast<std::uint8_t>(~state->tableWindow[i]);
            quenz::storeTableWindow(*state, n);
        }
        EXPECT_NE(toBytes(env.readFile("A:/VORNFILE.TAB")), before);
        EXPECT_TRUE(quenz::restoreStoredWindows(*state));
        ASSERT_TRUE(dos::closeFile(state->tableHandle));
        EXPECT_EQ(toBytes(env.readFile("A:/VORNFILE.TAB")), before);
    }
}

// ---- Chain recording: the examples, on real images --------------------------------------

struct ByteCase {
    const char* name;
    bool fat16;  // a FAT16 drive of 512-byte clusters; otherwise a diskette
    std::vector<Lay> layout;
    const char* file;  // whose first cluster `cluster` is, when the row records a chain
    std::vector<std::pair<std::uint32_t, std::uint8_t>> tableBefore;  // over zeros
    enum Action { chain, link } action;                               // recordChain, or one recordLink after fatEntry
    std::uint16_t cluster;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> tableAfter;  // every byte that changes
};

class ChainRecordingBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ChainRecordingBytes, CopiesTheLinksIntoTheirEntries) {
    const ByteCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image =
        c.fat16 ? env.makeImage("a.img", {"-F", "16", "-s", "1"}, 16384) : env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    ASSERT_NO_FATAL_FAILURE(layFiles(env, image, c.layout));
    if (c.file) {
        const std::optional<RootEntry> file = rootEntry(image, shortName(c.file));
        ASSERT_TRUE(file.has_value());
        ASSERT_EQ(file->firstCluster, c.cluster);
    }
    Bytes before(layoutOf(image).fatBytes(), 0);
    for (const auto& [at, value] : c.tableBefore) before[at] = value;
    env.putFile("A:/VORNFILE.TAB", toText(before));
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));

    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    ASSERT_NO_FATAL_FAILURE(openTable(*state));
    if (c.action == ByteCase::chain) {
        quenz::recordChain(*state, c.cluster);
    } else {
        quenz::fatEntry(*state, c.cluster);
        quenz::recordLink(*state, c.cluster);
    }
    ASSERT_NO_FATAL_FAILURE(closeTable(*state));
    EXPECT_EQ(out.take(), "");

    // The row's bytes over zeros, and bytes set before at clusters in use
    // that the row does not record are cleared.
    const Layout l = layoutOf(image);
    const std::vector<std::uint32_t> recorded =
        c.action == ByteCase::chain ? fatChain(firstFat(image), l, c.cluster) : std::vector<std::uint32_t>{c.cluster};
    Bytes expected = keptTrue(before, firstFat(image), l, recorded);
    for (const auto& [at, value] : c.tableAfter) expected[at] = value;
    EXPECT_EQ(toBytes(env.readFile("A:/VORNFILE.TAB")), expected);
    expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainRecordingBytes,
                         ::testing::Values(
                             // Clusters 5, 6 and 9: E fills the gap B left, then the one D left.
                             ByteCase{"SixteenBitChainFiveSixNine",
                                      true,
                                      {{Lay::put, "A.BIN", 3},
                                       {Lay::put, "B.BIN", 2},
                                       {Lay::put, "C.BIN", 2},
                                       {Lay::put, "D.BIN", 1},
                                       {Lay::remove, "B.BIN", 0},
                                       {Lay::remove, "D.BIN", 0},
                                       {Lay::put, "E.BIN", 3}},
                                      "E.BIN",
                                      {{10, 0x55},
                                       {11, 0x55},
                                       {12, 0x55},
                                       {13, 0x55},
                                       {14, 0x55},
                                       {17, 0x55},
                                       {18, 0x55},
                                       {19, 0x55},
                                       {20, 0x55}},
                                      ByteCase::chain,
                                      5,
                                      {{10, 0x06}, {11, 0x00}, {12, 0x09}, {13, 0x00}, {18, 0xFF}, {19, 0xFF}}},
                             ByteCase{"TwelveBitChainTwoThree",
                                      false,
                                      {{Lay::put, "F.BIN", 2}},
                                      "F.BIN",
                                      {},
                                      ByteCase::chain,
                                      2,
                                      {{3, 0x03}, {4, 0xF0}, {5, 0xFF}}},
                             // The neighbour that shares a byte belongs to no file (an entry in use
                             // would be cleared): F.BIN's one cluster follows the gap A.BIN leaves,
                             // whose first nine clusters the table takes. Odd cluster 13 after free
                             // cluster 12, whose top is the low nibble of byte 19.
                             ByteCase{"TwelveBitOddKeepsTheLowNibble",
                                      false,
                                      {{Lay::put, "A.BIN", 11}, {Lay::put, "F.BIN", 1}, {Lay::remove, "A.BIN", 0}},
                                      nullptr,
                                      {{19, 0x0A}, {20, 0x00}},
                                      ByteCase::link,
                                      13,
                                      {{19, 0xFA}, {20, 0xFF}}},
                             // Even cluster 12 before free cluster 13, whose bottom is the high
                             // nibble of byte 19.
                             ByteCase{"TwelveBitEvenKeepsTheHighNibble",
                                      false,
                                      {{Lay::put, "A.BIN", 10}, {Lay::put, "F.BIN", 1}, {Lay::remove, "A.BIN", 0}},
                                      nullptr,
                                      {{18, 0x00}, {19, 0x70}},
                                      ByteCase::link,
                                      12,
                                      {{18, 0xFF}, {19, 0x7F}}},
                             // Cluster 3 is the table's first: its entry, in use, is cleared.
                             ByteCase{"TwelveBitOneCluster",
                                      false,
                                      {{Lay::put, "F.BIN", 1}},
                                      "F.BIN",
                                      {{4, 0xA0}, {5, 0x33}},
                                      ByteCase::chain,
                                      2,
                                      {{3, 0xFF}, {4, 0x0F}, {5, 0x00}}},
                             ByteCase{"SixteenBitOneCluster",
                                      true,
                                      {{Lay::put, "F.BIN", 1}},
                                      "F.BIN",
                                      {{3, 0x44}, {6, 0x44}},
                                      ByteCase::chain,
                                      2,
                                      {{4, 0xFF}, {5, 0xFF}}}),
                         caseName<ByteCase>);

// ---- Chain recording: walks over damaged FATs, in memory ---------------------------------

// Values that depend on the drive, resolved when the row runs.
constexpr std::uint32_t lastCluster = 0x80000001;    // the drive's last cluster
constexpr std::uint32_t beyondDrive = 0x80000002;    // one past it
constexpr std::uint32_t lowestEndMark = 0x80000003;  // FF8h or FFF8h
constexpr std::uint32_t highEndMark = 0x80000004;    // FFEh or FFFEh
constexpr std::uint32_t reserved = 0x80000005;       // FF0h or FFF0h
constexpr std::uint32_t badCluster = 0x80000006;     // FF7h or FFF7h

// The symbolic values start at 0x80000001, far above any 16-bit entry, so they cannot be mistaken
// for a real cluster number or link; every other value passes through unchanged. They are needed
// because each row runs on a FAT12 and on a FAT16 drive, whose last clusters and marks differ.
std::uint32_t resolve(std::uint32_t v, const Layout& l) {
    const bool fat12 = l.fat12();
    switch (v) {
        case lastCluster: return l.lastCluster();
        case beyondDrive: return l.lastCluster() + 1;
        case lowestEndMark: return fat12 ? 0xFF8 : 0xFFF8;
        case highEndMark: return fat12 ? 0xFFE : 0xFFFE;
        case reserved: return fat12 ? 0xFF0 : 0xFFF0;
        case badCluster: return fat12 ? 0xFF7 : 0xFFF7;
        default: return v;
    }
}

struct WalkCase {
    const char* name;
    // F.BIN holds clusters 2 to 5; these entries are then changed in the FAT.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fatChanges;
    // May be symbolic as well. It is cut to 16 bits when passed to recordChain, so it has to
    // resolve to at most 0xFFFF.
    std::uint32_t first;
    std::vector<std::uint32_t> recorded;  // clusters whose entries the walk copies
};

class ChainRecordingWalk : public ::testing::TestWithParam<std::tuple<WalkCase, bool>> {};

TEST_P(ChainRecordingWalk, CopiesWhatItWalksAndEnds) {
    const auto& [c, fat16] = GetParam();
    vorn_test::TestEnvironment env;
    // F.BIN and a table from an earlier run, the same for every row of a FAT width.
    const std::vector<std::string> mkfs =
        fat16 ? std::vector<std::string>{"-F", "16", "-s", "1"} : std::vector<std::string>{"-F", "12"};
    const fs::path image = vorn_test::sharedImage(env, "chain-recording-walk", "a.img", mkfs, fat16 ? 16384 : 1440,
                                                  [](vorn_test::TestEnvironment& maker) {
                                                      const fs::path made = maker.path("a.img");
                                                      layFiles(maker, made, {{Lay::put, "F.BIN", 4}});
                                                      const Bytes table = earlierRun(layoutOf(made).fatBytes());
                                                      maker.putFile("A:/VORNFILE.TAB", toText(table));
                                                  });
    env.addDrive('A', image);
    const Layout l = layoutOf(image);
    const Bytes before = earlierRun(l.fatBytes());

    Bytes bytes = vorn_test::readBytes(image);
    for (std::uint32_t copy = 0; copy < l.fatCount; ++copy) {
        const auto fat = static_cast<std::ptrdiff_t>(l.fatOffset() + std::uint64_t{copy} * l.fatBytes());
        Bytes one(bytes.begin() + fat, bytes.begin() + fat + l.fatBytes());
        for (const auto& [k, value] : c.fatChanges) setEntry(one, l.fat12(), resolve(k, l), resolve(value, l));
        std::copy(one.begin(), one.end(), bytes.begin() + fat);
    }
    const Bytes fat(bytes.begin() + static_cast<std::ptrdiff_t>(l.fatOffset()),
                    bytes.begin() + static_cast<std::ptrdiff_t>(l.fatOffset() + l.fatBytes()));
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::make_unique<dos::MemoryDevice>(std::move(bytes)));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));

    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    ASSERT_NO_FATAL_FAILURE(openTable(*state));
    quenz::recordChain(*state, static_cast<std::uint16_t>(resolve(c.first, l)));
    ASSERT_NO_FATAL_FAILURE(closeTable(*state));
    EXPECT_EQ(out.take(), "");

    std::vector<std::uint32_t> recorded;
    for (const std::uint32_t k : c.recorded) recorded.push_back(resolve(k, l));
    Bytes expected = keptTrue(before, fat, l, recorded);
    for (const std::uint32_t k : recorded) setEntry(expected, l.fat12(), k, entryOf(fat, l.fat12(), k));
    EXPECT_EQ(tableThroughDos(*state), expected);
}

// Each row appears twice, once for each FAT width, and test names have to be unique within the
// suite.
std::string walkName(const ::testing::TestParamInfo<std::tuple<WalkCase, bool>>& row) {
    return std::string(std::get<0>(row.param).name) + (std::get<1>(row.param) ? "Fat16" : "Fat12");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainRecordingWalk,
    ::testing::Combine(
        ::testing::Values(
            WalkCase{"WholeChain", {}, 2, {2, 3, 4, 5}}, WalkCase{"OneCluster", {}, 5, {5}},
            WalkCase{"CutByZero", {{3, 0}}, 2, {2, 3}}, WalkCase{"CutByOne", {{3, 1}}, 2, {2, 3}},
            WalkCase{"LowestEndMark", {{3, lowestEndMark}}, 2, {2, 3}},
            WalkCase{"HighEndMark", {{3, highEndMark}}, 2, {2, 3}},
            WalkCase{"ReservedValue", {{3, reserved}}, 2, {2, 3}},
            WalkCase{"BadClusterMark", {{3, badCluster}}, 2, {2, 3}},
            WalkCase{"LinkJustBeyondTheDrive", {{3, beyondDrive}}, 2, {2, 3}},
            WalkCase{"LinkToTheLastCluster", {{3, lastCluster}, {lastCluster, highEndMark}}, 2, {2, 3, lastCluster}},
            WalkCase{"LoopBackToTheStart", {{5, 2}}, 2, {2, 3, 4, 5}}, WalkCase{"LoopOnItself", {{3, 3}}, 2, {2, 3}},
            WalkCase{"EmptyFile", {}, 0, {}}, WalkCase{"FirstClusterOne", {}, 1, {}},
            WalkCase{"FirstClusterBeyondTheDrive", {}, beyondDrive, {}}, WalkCase{"FirstClusterFFFF", {}, 0xFFFF, {}}),
        ::testing::Bool()),
    walkName);

// ---- Chain recording across windows ---------------------------------------------------------

struct AcrossCase {
    const char* name;
    std::uint64_t bytes;
    std::vector<std::string> mkfs;
    std::vector<Lay> layout;
    const char* file;
    // 0 in the rows with 16-bit entries. Those entries start at even offsets and windows have an
    // even size, so none of them can lie across two windows.
    std::uint32_t straddling;  // a cluster of the file whose entry spans two windows (12-bit only)
};

class ChainRecordingAcross : public ::testing::TestWithParam<AcrossCase> {};
class ChainRecordingStraddle : public ::testing::TestWithParam<AcrossCase> {};

// Sets up drive A with the row's files and a table from an earlier run;
// returns the table's bytes as they were.
Bytes prepareAcross(vorn_test::TestEnvironment& env, const AcrossCase& c, fs::path& image) {
    // Hands the path back through `image`. The files are laid before the table is put on the
    // drive, so they get the low clusters in the order that the rows assume.
    image = format(env, "a.img", c.bytes, c.mkfs);
    env.addDrive('A', image);
    layFiles(env, image, c.layout);
    const Bytes before = earlierRun(layoutOf(image).fatBytes());
    env.putFile("A:/VORNFILE.TAB", toText(before));
    return before;
}

TEST_P(ChainRecordingAcross, WholeChainGoesIntoTheTable) {
    const AcrossCase& c = GetParam();
    vorn_test::TestEnvironment env;
    fs::path image;
    const Bytes before = prepareAcross(env, c, image);
    const Layout l = layoutOf(image);
    const Bytes fat = firstFat(image);
    const std::optional<RootEntry> file = rootEntry(image, shortName(c.file));
    ASSERT_TRUE(file.has_value());
    const std::vector<std::uint32_t> chain = fatChain(fat, l, file->firstCluster);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_FALSE(quenz::tableInOneWindow(*state));
    // The chain's entries lie in more than one window.
    const std::uint32_t w = state->geometry.bytesPerWindow;
    ASSERT_NE(entryOffset(l.fat12(), chain.front()) / w, entryOffset(l.fat12(), chain.back()) / w);

    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    ASSERT_NO_FATAL_FAILURE(openTable(*state));
    quenz::recordChain(*state, file->firstCluster);
    ASSERT_NO_FATAL_FAILURE(closeTable(*state));
    EXPECT_EQ(out.take(), "");

    Bytes expected = keptTrue(before, fat, l, chain);
    for (const std::uint32_t k : chain) setEntry(expected, l.fat12(), k, entryOf(fat, l.fat12(), k));
    EXPECT_EQ(toBytes(env.readFile("A:/VORNFILE.TAB")), expected);
    expectClean(image);
}

TEST_P(ChainRecordingStraddle, EntrySpanningTwoWindowsKeepsItsNeighbours) {
    const AcrossCase& c = GetParam();
    const std::uint32_t k = c.straddling;
    vorn_test::TestEnvironment env;
    fs::path image;
    const Bytes before = prepareAcross(env, c, image);
    const Bytes fat = firstFat(image);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    ASSERT_EQ(entryOffset(true, k) + 1, state->geometry.bytesPerWindow);
    ASSERT_NE(entryOf(fat, true, k), entryOf(before, true, k));

    StdoutCapture out;
    quenz::loadFirstFatWindow(*state);
    ASSERT_NO_FATAL_FAILURE(openTable(*state));
    quenz::fatEntry(*state, k);
    quenz::recordLink(*state, k);
    EXPECT_EQ(state->currentTableWindow, 2);
    ASSERT_NO_FATAL_FAILURE(closeTable(*state));
    EXPECT_EQ(out.take(), "");

    Bytes expected = keptTrue(before, fat, layoutOf(image), {k});
    setEntry(expected, true, k, entryOf(fat, true, k));
    const Bytes after = toBytes(env.readFile("A:/VORNFILE.TAB"));
    EXPECT_EQ(after, expected);
    // The neighbours' four bits in the shared bytes are the table's, not
    // the FAT's: each neighbour holds what the table held, or (in use, and
    // so cleared) nothing.
    for (const std::uint32_t n : {k - 1, k + 1})
        EXPECT_EQ(entryOf(after, true, n), entryOf(fat, true, n) != 0 ? 0 : entryOf(before, true, n)) << n;
    expectClean(image);
}

const AcrossCase twelveSectorFat{
    "TwelveSectorFat", 4141 * 512, {"-F", "12", "-s", "1", "-a"}, {{Lay::put, "BIG.BIN", 3500}}, "BIG.BIN", 3413};
const AcrossCase sectorsOf2048{
    "SectorsOf2048", 3250 * 2048, {"-F", "12", "-S", "2048", "-s", "1", "-r", "256"}, {{Lay::put, "BIG.BIN", 2830}},
    "BIG.BIN",       2730};

INSTANTIATE_TEST_SUITE_P(Cases, ChainRecordingAcross,
                         ::testing::Values(twelveSectorFat, sectorsOf2048,
                                           // E fills the gap B left in window 1, then the one D left behind C,
                                           // and runs on from there.
                                           AcrossCase{"ThirteenWindowsFragmented",
                                                      16384 * 1024,
                                                      {"-F", "16", "-s", "1"},
                                                      {{Lay::put, "A.BIN", 100},
                                                       {Lay::put, "B.BIN", 50},
                                                       {Lay::put, "C.BIN", 6000},
                                                       {Lay::put, "D.BIN", 10},
                                                       {Lay::remove, "B.BIN", 0},
                                                       {Lay::remove, "D.BIN", 0},
                                                       {Lay::put, "E.BIN", 6100}},
                                                      "E.BIN",
                                                      0},
                                           AcrossCase{"WindowsOf4096Fragmented",
                                                      40960 * 1024,
                                                      {"-F", "16", "-S", "4096", "-s", "1", "-r", "256"},
                                                      {{Lay::put, "A.BIN", 10},
                                                       {Lay::put, "B.BIN", 5},
                                                       {Lay::put, "C.BIN", 3000},
                                                       {Lay::remove, "B.BIN", 0},
                                                       {Lay::put, "E.BIN", 3000}},
                                                      "E.BIN",
                                                      0}),
                         caseName<AcrossCase>);

// Cluster 3413 with windows of 5120 bytes (bytes 5119 and 5120), cluster
// 2730 with windows of 4096 (bytes 4095 and 4096).
INSTANTIATE_TEST_SUITE_P(Cases, ChainRecordingStraddle, ::testing::Values(twelveSectorFat, sectorsOf2048),
                         caseName<AcrossCase>);

// ---- A table window that cannot be read or written ---------------------------------------

// Drive A over the image file, with reads or writes failing in one range of
// bytes, as a bad spot on the disk would make them.
class FaultyImage final : public dos::BlockDevice {
public:
    // The file is opened for reading and writing, and writes go straight to it, so the tests can
    // look at the image file afterwards. If it cannot be opened, fd_ is -1 and every transfer
    // reports failure.
    explicit FaultyImage(const fs::path& image)
        : fd_(::open(image.c_str(), O_RDWR | O_CLOEXEC)), size_(fs::file_size(image)) {}
    ~FaultyImage() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor; a copy would close it a second time.
    FaultyImage(const FaultyImage&) = delete;
    FaultyImage& operator=(const FaultyImage&) = delete;

    // Ranges are given as first byte and one past the last. A later call replaces the range set
    // before, as there is one for reads and one for writes.
    void failReads(std::uint64_t from, std::uint64_t to) { reads_ = {from, to}; }
    // Reads of the range fail once anything has been written.
    void failReadsOnceWritten(std::uint64_t from, std::uint64_t to) {
        reads_ = {from, to};
        readsOnceWritten_ = true;
    }
    void failWrites(std::uint64_t from, std::uint64_t to) { writes_ = {from, to}; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        if ((written_ || !readsOnceWritten_) && hits(reads_, offset, buffer.size())) return false;
        return offset + buffer.size() <= size_ &&
               ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(buffer.size());
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> buffer) override {
        if (hits(writes_, offset, buffer.size()) || offset + buffer.size() > size_) return false;
        written_ = true;
        return ::pwrite(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(buffer.size());
    }
    std::uint64_t size() const override { return size_; }
    bool lock(bool) override { return true; }
    void unlock() override {}
    bool writable() const override { return true; }

private:
    // True when the two half-open ranges overlap. For 5120 to 6144, 512 bytes at 4608 end just
    // before the range and do not hit it, while 1024 bytes there do. The default range 0 to 0 is
    // empty and hits nothing.
    static bool hits(const std::pair<std::uint64_t, std::uint64_t>& range, std::uint64_t offset, std::size_t count) {
        return range.second > range.first && offset < range.second && offset + count > range.first;
    }

    int fd_;
    std::uint64_t size_;
    std::pair<std::uint64_t, std::uint64_t> reads_{};
    std::pair<std::uint64_t, std::uint64_t> writes_{};
    bool readsOnceWritten_ = false;
    bool written_ = false;
};

// Runs `body`, which must stop the run with `end`; returns what it printed.
template <class Body>
std::string stopping(quenz::RunEnd end, Body body) {
    // Output is captured from before the body starts until take(), so messages printed on the way
    // to the stop are included. Only RunStopped is caught; any other exception goes on and fails
    // the test.
    StdoutCapture out;
    try {
        body();
        ADD_FAILURE() << "the run went on";
    } catch (const quenz::RunStopped& stopped) {
        EXPECT_EQ(stopped.end, end);
    }
    return out.take();
}

struct FaultCase {
    const char* name;
    bool writes;  // the write of window 1 fails; otherwise the read of window 2
    std::string out;
};

class TableWindowFault : public ::testing::TestWithParam<FaultCase> {};

// BIG.BIN runs from window 1 of the table into window 2. When the swap
// fails, the run ends before the erase with the table closed, read-only and
// exactly as it was before the run.
TEST_P(TableWindowFault, RunEndsAndEarlierEntriesStay) {
    const FaultCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = format(env, "a.img", 4141 * 512, {"-F", "12", "-s", "1", "-a"});
    env.addDrive('A', image);
    ASSERT_NO_FATAL_FAILURE(layFiles(env, image, {{Lay::put, "BIG.BIN", 3500}}));
    const Bytes before = earlierRun(6144);
    env.putFile("A:/VORNFILE.TAB", toText(before));
    const Bytes fat = firstFat(image);
    const std::optional<RootEntry> big = rootEntry(image, shortName("BIG.BIN"));
    ASSERT_TRUE(big.has_value());
    const std::uint16_t first = big->firstCluster;
    const std::uint32_t windowStart = c.writes ? 0 : 5120;
    const std::uint32_t windowEnd = c.writes ? 5120 : 6144;
    const std::uint64_t from = fileByteOffset(image, tableName, windowStart);
    const std::uint64_t to = fileByteOffset(image, tableName, windowEnd - 1) + 1;
    ASSERT_EQ(to - from, windowEnd - windowStart) << "the table is not contiguous";

    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto device = std::make_unique<FaultyImage>(image);
    if (c.writes)
        device->failWrites(from, to);
    else
        device->failReads(from, to);
    dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::move(device));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));
    quenz::loadFirstFatWindow(*state);
    ASSERT_NO_FATAL_FAILURE(openTable(*state));

    const std::string printed = stopping(quenz::RunEnd::tableProtected, [&] {
        quenz::recordChain(*state, first);
        quenz::storeTableWindow(*state, state->currentTableWindow);
    });
    EXPECT_EQ(printed, c.out);
    const std::optional<RootEntry> entry = rootEntry(image, tableName);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->attributes, dos::attrReadOnly);
    EXPECT_EQ(entry->size, 6144u);

    // Window 1 reached the file when window 2 was asked for, unless that
    // very write failed; it got its bytes from before the run back, and
    // window 2 was never written.
    EXPECT_EQ(toBytes(env.readFile("A:/VORNFILE.TAB")), before);
    EXPECT_TRUE(env.exists("A:/BIG.BIN"));
    expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableWindowFault,
    ::testing::Values(FaultCase{"ReadOfWindowTwoFails", false, "9k1 error in read\n" + nothingErased},
                      // The device refuses window 1 for good, also the write that would put
                      // it back (it never changed).
                      FaultCase{"WriteOfWindowOneFails", true,
                                "9k1 error in write\nThe Vorn File Table could not be put back as it was.\n" +
                                    nothingErased}),
    caseName<FaultCase>);

// ---- A table file that cannot be made -------------------------------------------------

struct TableFileFaultCase {
    const char* name;
    enum Fault { fatUnreadable, rootUnreadableOnceWritten } fault;
    std::string out;
    // nullopt means that no table file may be left in the root; a value means that one of size 0
    // with these attributes must be there.
    std::optional<std::uint8_t> tableAttributes;  // the empty table left behind, if any
};

class TableFileFault : public ::testing::TestWithParam<TableFileFaultCase> {};

// Reading the disk fails at the start, or once the table file is made.
TEST_P(TableFileFault, SaysWhatFailedAndEndsTheRun) {
    const TableFileFaultCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.putFile("A:/X.TXT", "x");
    const Layout l = layoutOf(image);
    ASSERT_NO_FATAL_FAILURE(startDrive(env, image));
    auto device = std::make_unique<FaultyImage>(image);
    const std::uint64_t fats = l.sectorOffset(l.reservedSectors);
    const std::uint64_t root = l.sectorOffset(l.firstRootSector());
    const std::uint64_t data = l.sectorOffset(l.firstDataSector());
    switch (c.fault) {
        case TableFileFaultCase::fatUnreadable: device->failReads(fats, root); break;
        case TableFileFaultCase::rootUnreadableOnceWritten: device->failReadsOnceWritten(root, data); break;
    }
    dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::move(device));
    auto state = std::make_unique<quenz::RunState>();
    ASSERT_NO_FATAL_FAILURE(readGeometryOfA(*state));

    // The run ends before the erase.
    const std::string printed = stopping(quenz::RunEnd::tableProtected, [&] { quenz::checkTable(*state); });

    EXPECT_EQ(printed, c.out);
    const std::optional<RootEntry> table = rootEntry(image, tableName);
    EXPECT_EQ(table.has_value(), c.tableAttributes.has_value());
    if (table && c.tableAttributes) {
        EXPECT_EQ(table->attributes, *c.tableAttributes);
        EXPECT_EQ(table->size, 0u);
    }
    expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableFileFault,
    ::testing::Values(
        // Not even the search for the table gives a definite answer.
        TableFileFaultCase{"DriveCannotBeRead", TableFileFaultCase::fatUnreadable,
                           "Error in set file attribute function.\n" + nothingErased, std::nullopt},
        // The created file cannot be filled, nor removed again while the
        // root cannot be read: it stays, empty, with no cluster of its own.
        TableFileFaultCase{
            "CreatedTableCannotBeFilled", TableFileFaultCase::rootUnreadableOnceWritten,
            "Write error in erase\nThe partly built Vorn File Table could not be removed.\n" + nothingErased,
            dos::attrArchive}),
    caseName<TableFileFaultCase>);

}  // namespace
