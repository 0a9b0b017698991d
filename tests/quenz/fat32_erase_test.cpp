// SPDX-License-Identifier: MIT
// quenz, its interpreter's ERASE, and unquenz on a FAT32 volume made by
// mkfs.fat and filled by mtools: each erase leaves every erased chain in a
// table of one FAT copy's size, laid out as the FAT (entry k the low 28
// bits of cluster k's link), fsck.fat -n finds the volume clean (its FSInfo
// free count too), mtools lists what it listed less the erased files, and
// unquenz brings the files back byte for byte, in place and into a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/fat32_image.h"
#include "tests/support/image_bytes.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
namespace f32 = vorn_test::fat32_image;
using f32::contentOf;
using vorn_test::ImageBytes;
using vorn_test::TestEnvironment;

// The files of the volume, by their path, and their sizes.
const std::map<std::string, std::size_t>& files() {
    static const std::map<std::string, std::size_t> sizes{
        {"ROOT.TXT", 2000}, {"SUB/INSIDE.DAT", 3000}, {"SUB/OTHER.DAT", 700}, {"AA.DAT", 1500},   {"CC.DAT", 1500},
        {"FRAG.DAT", 4000}, {"EMPTY.TXT", 0},         {"ANNUAL~1.TXT", 1800}, {"HIGH.DAT", 5000},
    };
    return sizes;
}

// 512 MiB of 512-byte clusters (over a million of them), so that a file
// written after 34 MB of others lies above cluster 65,535.
void fill(TestEnvironment& env) {
    const auto put = [&](const std::string& path) { env.putFile("A:/" + path, contentOf(path, files().at(path))); };
    put("ROOT.TXT");
    env.makeDirectory("A:/SUB");
    put("SUB/INSIDE.DAT");
    put("SUB/OTHER.DAT");
    put("AA.DAT");
    env.putFile("A:/BB.DAT", contentOf("BB.DAT", 1500));
    put("CC.DAT");
    env.run({"mdel", "A:/BB.DAT"});
    // mtools takes clusters from the FSInfo hint on: pointed at BB's gap,
    // it puts FRAG there and on after CC.
    {
        const fs::path image = env.path("f32.img");
        const ImageBytes bytes = ImageBytes::read(image);
        const f32::Layout l = f32::layoutOf(bytes.span());
        const std::uint32_t gap = f32::findEntry(bytes.span(), l, "BB.DAT", true)->start();
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(l.fsInfoSector * l.bytesPerSector + 492));
        const char hint[4] = {static_cast<char>(gap), static_cast<char>(gap >> 8), static_cast<char>(gap >> 16),
                              static_cast<char>(gap >> 24)};
        file.write(hint, 4);
    }
    put("FRAG.DAT");
    put("EMPTY.TXT");
    const fs::path local = env.path("Annual Report 2024.txt");
    const std::string longContent = contentOf("ANNUAL~1.TXT", files().at("ANNUAL~1.TXT"));
    vorn_test::writeBytes(local, std::vector<std::uint8_t>(longContent.begin(), longContent.end()));
    const vorn_test::ProcessResult longName = env.run({"mcopy", local.string(), "A:/"}, "", {"-MTOOLS_NO_VFAT"});
    ASSERT_EQ(longName.exitCode, 0) << longName.err;
    env.putFile("A:/FILLER.BIN", std::string(66000 * 512, 'f'));
    put("HIGH.DAT");
    env.run({"mdel", "A:/FILLER.BIN"});
}

fs::path volume(TestEnvironment& env) {
    const fs::path image = vorn_test::sharedImage(env, "fat32-erase", "f32.img", {"-F", "32", "-s", "1"}, 524288, fill);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    return image;
}

// The volume holds what the cases are about: more than 65,535 clusters, a
// file in two pieces, one above cluster 65,535, an empty one, a long name.
TEST(Fat32Volume, HoldsWhatTheCasesNeed) {
    TestEnvironment env;
    const ImageBytes image = ImageBytes::read(volume(env));
    const f32::Layout l = f32::layoutOf(image.span());
    EXPECT_GT(l.clusterCount(), 65535u);
    const std::vector<std::uint32_t> frag =
        f32::chainOf(image.span(), l, f32::findEntry(image.span(), l, "FRAG.DAT")->start());
    EXPECT_FALSE(std::adjacent_find(frag.begin(), frag.end(),
                                    [](std::uint32_t a, std::uint32_t b) { return b != a + 1; }) == frag.end());
    EXPECT_GT(f32::findEntry(image.span(), l, "HIGH.DAT")->start(), 65535u);
    EXPECT_EQ(f32::findEntry(image.span(), l, "EMPTY.TXT")->start(), 0u);
    const std::optional<f32::Entry> shortEntry = f32::findEntry(image.span(), l, "ANNUAL~1.TXT");
    ASSERT_TRUE(shortEntry);
    EXPECT_EQ(image[shortEntry->offset - 32 + 11], 0x0F);  // a long-name entry before it
}

// Windows clears the start cluster's high word when it deletes a file on
// FAT32. unquenz then finds the start again: by the table's chain where the
// table holds one (quenz erased the file), else as a guess, the first free
// run above the low word's clusters, which are in use; either way the
// listing says so, and the file comes back byte for byte.
struct ClearedCase {
    const char* name;
    bool table;  // erased through quenz (else by mdel)
};

class Fat32ClearedHighWord : public ::testing::TestWithParam<ClearedCase> {};

TEST_P(Fat32ClearedHighWord, FindsTheStartAgain) {
    TestEnvironment env;
    const fs::path image = volume(env);
    const std::string unquenz = vorn_test::programPath("unquenz").string();
    const std::uint32_t start = [&] {
        const ImageBytes bytes = ImageBytes::read(image);
        return f32::findEntry(bytes.span(), f32::layoutOf(bytes.span()), "HIGH.DAT")->start();
    }();
    ASSERT_GT(start, 65535u);
    if (GetParam().table) {
        ASSERT_EQ(env.run({vorn_test::programPath("quenz").string(), "A:HIGH.DAT"}).exitCode, 0);
    } else {
        ASSERT_EQ(env.run({"mdel", "A:/HIGH.DAT"}).exitCode, 0);
    }
    {
        const ImageBytes bytes = ImageBytes::read(image);
        const f32::Layout l = f32::layoutOf(bytes.span());
        const std::uint64_t at = f32::findEntry(bytes.span(), l, "HIGH.DAT", true)->offset;
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at + 20));
        file.write("\0\0", 2);
        if (!GetParam().table) {
            // The low word's clusters taken by a file written from cluster 2 on.
            file.seekp(static_cast<std::streamoff>(l.fsInfoSector * l.bytesPerSector + 492));
            file.write("\2\0\0\0", 4);
        }
    }
    if (!GetParam().table) env.putFile("A:/LOW.BIN", std::string(60000 * 512, 'w'));
    const vorn_test::ProcessResult listed = env.run({unquenz, "A:?IGH.DAT", "/LIST"});
    EXPECT_NE(listed.out.find("(its start cluster's high word, cleared, guessed: " + std::to_string(start) + ")"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(GetParam().table ? "recoverable by the Vorn File Table" : "recoverable only by a guess"),
              std::string::npos)
        << listed.out;
    std::vector<std::string> all{unquenz, "A:?IGH.DAT", "/ALL"};
    if (!GetParam().table) all.push_back("/GUESS");
    const vorn_test::ProcessResult restored = env.run(all, "Y\n");
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    EXPECT_TRUE(env.readFile("A:/#IGH.DAT") == contentOf("HIGH.DAT", files().at("HIGH.DAT"))) << restored.out;
    const vorn_test::ProcessResult checked = vorn_test::fsck(image);
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Fat32ClearedHighWord,
                         ::testing::Values(ClearedCase{"ByTheTable", true}, ClearedCase{"ByAGuess", false}),
                         vorn_test::caseName<ClearedCase>);

struct EraseCase {
    const char* name;
    std::string argument;
    std::vector<std::string> erased;  // paths of the files the erase takes
    // unquenz gives the first character back from the long name; a short
    // name alone comes back with '#' in its place.
    bool longName = false;
};

class Fat32Erase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(Fat32Erase, RecordsEveryChainAndUnquenzBringsThemBack) {
    const EraseCase& c = GetParam();
    TestEnvironment env;
    const fs::path image = volume(env);
    const ImageBytes before = ImageBytes::read(image);
    const f32::Layout l = f32::layoutOf(before.span());
    ASSERT_GT(l.clusterCount(), 65535u);
    const std::vector<std::string> listedBefore = env.list("A:/");

    std::map<std::string, std::vector<std::uint32_t>> chains;
    for (const std::string& path : c.erased) {
        const std::optional<f32::Entry> e = f32::findEntry(before.span(), l, path);
        ASSERT_TRUE(e) << path;
        chains[path] = e->start() == 0 ? std::vector<std::uint32_t>{} : f32::chainOf(before.span(), l, e->start());
        ASSERT_EQ(chains[path].size(), (files().at(path) + 511) / 512) << path;
    }

    const vorn_test::ProcessResult erased = env.run({vorn_test::programPath("quenz").string(), c.argument});
    ASSERT_EQ(erased.exitCode, 0) << erased.out << erased.err;

    const ImageBytes after = ImageBytes::read(image);
    // The table: one FAT copy's size, in the root, read-only.
    const std::optional<f32::Entry> tableEntry = f32::findEntry(after.span(), l, "VORNFILE.TAB");
    ASSERT_TRUE(tableEntry);
    EXPECT_EQ(tableEntry->size(), l.fatBytes());
    EXPECT_EQ(tableEntry->bytes[11] & 0x01, 0x01);
    std::vector<std::uint8_t> table;
    for (std::uint32_t k : f32::chainOf(after.span(), l, tableEntry->start()))
        table.insert(table.end(), after.begin() + l.clusterOffset(k), after.begin() + l.clusterOffset(k) + 512);
    ASSERT_GE(table.size(), l.fatBytes());
    table.resize(l.fatBytes());
    // Entry k holds what the FAT held for cluster k, for every erased chain,
    // and nothing else is recorded.
    std::vector<bool> recorded(l.lastCluster() + 1, false);
    for (const auto& [path, chain] : chains) {
        const std::optional<f32::Entry> gone = f32::findEntry(after.span(), l, path, true);
        ASSERT_TRUE(gone) << path << " is not erased";
        for (std::uint32_t k : chain) {
            recorded[k] = true;
            EXPECT_EQ(f32::le32(table, 4 * std::uint64_t{k}), f32::link(before.span(), l, k)) << path << " " << k;
            EXPECT_EQ(f32::link(after.span(), l, k), 0u) << path << " " << k << " still linked";
        }
    }
    for (std::uint32_t k = 0; k <= l.lastCluster(); ++k) {
        if (recorded[k]) continue;
        ASSERT_EQ(f32::le32(table, 4 * std::uint64_t{k}), 0u) << "entry " << k;
    }
    // Clean, the free count included, the backup boot sector as it was.
    const vorn_test::ProcessResult checked = vorn_test::fsck(image);
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    std::uint32_t free = 0;
    for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) free += f32::link(after.span(), l, k) == 0 ? 1 : 0;
    EXPECT_EQ(f32::fsInfoOf(after.span(), l).freeCount, free);
    // The next-free hint moves forward only, never back onto the clusters
    // this erase freed.
    const std::uint32_t hintBefore = f32::fsInfoOf(before.span(), l).nextFree;
    const std::uint32_t hintAfter = f32::fsInfoOf(after.span(), l).nextFree;
    EXPECT_TRUE(hintAfter == 0xFFFFFFFF || (hintAfter >= hintBefore && hintAfter <= l.lastCluster()))
        << hintBefore << " " << hintAfter;
    const std::uint64_t backup = std::uint64_t{l.backupBootSector} * l.bytesPerSector;
    EXPECT_TRUE(std::equal(before.begin() + backup, before.begin() + backup + 512, after.begin() + backup));
    std::vector<std::string> expected;
    for (const std::string& name : listedBefore)
        if (std::find(c.erased.begin(), c.erased.end(), name) == c.erased.end()) expected.push_back(name);
    std::vector<std::string> listed = env.list("A:/");
    std::erase(listed, std::string("VORNFILE.TAB"));
    EXPECT_EQ(listed, expected);

    // Into a folder (the volume untouched), then in place.
    const fs::path out = env.path("out");
    fs::create_directory(out);
    const vorn_test::ProcessResult copied =
        env.run({vorn_test::programPath("unquenz").string(), c.argument, "/ALL", "/TO:" + out.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    EXPECT_TRUE(vorn_test::sameBytes(ImageBytes::read(image).span(), after.span()));
    const vorn_test::ProcessResult restored = env.run({vorn_test::programPath("unquenz").string(), c.argument, "/ALL"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    EXPECT_EQ(vorn_test::fsck(image).exitCode, 0) << vorn_test::fsck(image).out;
    for (const std::string& path : c.erased) {
        const std::size_t slash = path.rfind('/') + 1;
        const std::string first = c.longName ? path.substr(slash, 1) : "#";
        const std::string back = path.substr(0, slash) + first + path.substr(slash + 1);
        EXPECT_TRUE(env.readFile("A:/" + back) == contentOf(path, files().at(path))) << back << restored.out;
        const fs::path copyPath = out / (c.longName ? "Annual Report 2024.txt" : "#" + path.substr(slash + 1));
        ASSERT_TRUE(fs::exists(copyPath)) << copied.out;
        const std::vector<std::uint8_t> copyBytes = vorn_test::readBytes(copyPath);
        const std::string copy(copyBytes.begin(), copyBytes.end());
        EXPECT_TRUE(copy == contentOf(path, files().at(path))) << "copy of " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Fat32Erase,
                         ::testing::Values(EraseCase{"Root", "A:ROOT.TXT", {"ROOT.TXT"}},
                                           EraseCase{"Subdirectory", "A:\\SUB\\INSIDE.DAT", {"SUB/INSIDE.DAT"}},
                                           EraseCase{"Fragmented", "A:FRAG.DAT", {"FRAG.DAT"}},
                                           EraseCase{"Empty", "A:EMPTY.TXT", {"EMPTY.TXT"}},
                                           EraseCase{"LongName", "A:ANNUAL~1.TXT", {"ANNUAL~1.TXT"}, true},
                                           EraseCase{"AboveCluster65535", "A:HIGH.DAT", {"HIGH.DAT"}},
                                           EraseCase{
                                               "Wildcard", "A:*.DAT", {"AA.DAT", "CC.DAT", "FRAG.DAT", "HIGH.DAT"}}),
                         vorn_test::caseName<EraseCase>);

}  // namespace
