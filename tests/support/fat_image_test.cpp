// SPDX-License-Identifier: MIT
// The tests' own image reader (tests/support/fat_image.h), against peers:
// the layout as fsck.fat -v reports it, and files that mtools put in (their
// entries found by path, their chains giving back exactly their bytes).
// Every test that holds dos/ or a program against this reader relies on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/recovery_check.h"
#include "tests/support/fat_image.h"
#include "tests/support/test_environment.h"

namespace {

namespace fat_image = vorn_test::fat_image;
using Bytes = std::vector<std::uint8_t>;

// Holds the image reader against fsck.fat and mtools, with a fresh environment for each geometry.
// Layout figures are compared with the numbers that regular expressions pick out of fsck.fat's
// report. For lookups and chains, a Filler puts files on the drive and remembers their bytes; the
// image is read only after the tools have finished, and each remembered path is then looked up and
// followed. The last test edits links in memory, to show where a chain stops when the FAT is
// wrong.
std::uint64_t fsckFigure(const std::string& report, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(pattern))) {
        // Not fatal: the 0 returned below lets the remaining figures still be compared.
        ADD_FAILURE() << "fsck.fat -v reports no /" << pattern << "/:\n" << report;
        return 0;
    }
    return std::stoull(m[1].str());
}

struct Geometry {
    const char* title;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

// Both entry widths, with different cluster and sector sizes. For the second, 4096 KiB is 8192
// sectors of 512 bytes, in fours at most 2048 clusters, which fits FAT12.
const Geometry geometries[] = {
    {"FAT12 diskette", {"-F", "12"}, 1440},
    {"FAT12, four sectors a cluster", {"-F", "12", "-s", "4"}, 4096},
    {"FAT16", {"-F", "16", "-s", "1"}, 8192},
    {"FAT16, 2048-byte sectors", {"-F", "16", "-S", "2048", "-s", "1", "-r", "256"}, 32768},
};

TEST(FatImage, LayoutAsFsckReportsIt) {
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(g.title);
        vorn_test::TestEnvironment env;
        const auto image = env.makeImage("a.img", g.mkfs, g.kib);
        // -n keeps fsck.fat from writing, so the bytes read below are the ones it reported on.
        const vorn_test::ProcessResult fsck = vorn_test::runProcess({"fsck.fat", "-n", "-v", image.string()});
        ASSERT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
        const std::string& r = fsck.out;
        const fat_image::Layout l = fat_image::layoutOf(vorn_test::readBytes(image));
        EXPECT_EQ(l.bytesPerSector, fsckFigure(r, R"((\d+) bytes per logical sector)"));
        EXPECT_EQ(l.bytesPerCluster(), fsckFigure(r, R"((\d+) bytes per cluster)"));
        EXPECT_EQ(l.fatOffset(0), fsckFigure(r, R"(First FAT starts at byte (\d+))"));
        EXPECT_EQ(l.fatCount, fsckFigure(r, R"((\d+) FATs?,)"));
        EXPECT_EQ(l.fat12() ? 12u : 16u, fsckFigure(r, R"(FATs?, (\d+) bit entries)"));
        EXPECT_EQ(l.fatBytes(), fsckFigure(r, R"((\d+) bytes per FAT)"));
        EXPECT_EQ(l.rootOffset(), fsckFigure(r, R"(Root directory starts at byte (\d+))"));
        EXPECT_EQ(l.rootEntries, fsckFigure(r, R"((\d+) root directory entries)"));
        // Cluster numbers start at 2, so cluster 2 lies where the data area begins.
        EXPECT_EQ(l.clusterOffset(2), fsckFigure(r, R"(Data area starts at byte (\d+))"));
        EXPECT_EQ(l.clusterCount(), fsckFigure(r, R"((\d+) data clusters)"));
        EXPECT_EQ(l.totalSectors, fsckFigure(r, R"((\d+) sectors total)"));
    }
}

// Reads a file back through its directory entry and chain.
Bytes contentThroughChain(const Bytes& image, const fat_image::Layout& l, const fat_image::DirectoryEntry& e,
                          std::uint32_t copy) {
    Bytes out;
    for (const std::uint32_t k : fat_image::chainOf(image, l, e.startCluster(), copy)) {
        const auto at = static_cast<std::ptrdiff_t>(l.clusterOffset(k));
        out.insert(out.end(), image.begin() + at, image.begin() + at + l.bytesPerCluster());
    }
    // Chains give whole clusters, so the slack after the file's end is cut off. A chain too short
    // for the size stays short: resize would pad it with zeros and could hide the missing part.
    if (out.size() >= e.fileSize()) out.resize(e.fileSize());
    return out;
}

TEST(FatImage, FindsFilesByPathAndFollowsTheirChains) {
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(g.title);
        vorn_test::TestEnvironment env;
        recovery_check::Filler filler(env);
        const auto image = env.makeImage("a.img", g.mkfs, g.kib);
        env.addDrive('A', image);
        const std::uint32_t bpc = fat_image::layoutOf(vorn_test::readBytes(image)).bytesPerCluster();
        filler.tool({"mmd", "A:/DOCS", "A:/DOCS/OLD"});
        // FRAG.TXT must be the first file put after the gaps: its 4 * bpc + 3 bytes need five
        // clusters, one more than the four gaps, and files put earlier could fill them.
        filler.makeGaps("A:/PADS", 4, bpc);
        filler.put("A:/DOCS/OLD", {{"FRAG.TXT", 4 * bpc + 3}});
        filler.put("A:/DOCS", {{"ONE.TXT", 1}, {"EMPTY.TXT", 0}, {"NOEXT", bpc}});
        // Deleting leaves a marked entry in the root directory, which the lookup of GONE.TXT below
        // must pass over.
        filler.put("A:", {{"GONE.TXT", 10}});
        filler.remove({"A:/GONE.TXT"});
        // An ASSERT inside a Filler method returns only from that method, so a failed tool has to
        // be caught here.
        ASSERT_FALSE(::testing::Test::HasFailure());
        const Bytes bytes = vorn_test::readBytes(image);
        const fat_image::Layout l = fat_image::layoutOf(bytes);

        for (const auto& [path, content] : filler.contents()) {
            if (path.rfind("PADS/", 0) == 0) continue;
            SCOPED_TRACE(path);
            const std::optional<fat_image::DirectoryEntry> e = fat_image::findEntry(bytes, l, path);
            ASSERT_TRUE(e.has_value());
            EXPECT_FALSE(e->isDirectory());
            EXPECT_EQ(e->fileSize(), content.size());
            for (std::uint32_t copy = 0; copy < l.fatCount; ++copy)
                EXPECT_EQ(contentThroughChain(bytes, l, *e, copy), content) << "FAT copy " << copy;
            const std::vector<std::uint32_t> chain = fat_image::chainOf(bytes, l, e->startCluster());
            // Rounded up to whole clusters: with 512-byte clusters FRAG.TXT has 2051 bytes, and
            // (2051 + 511) / 512 = 5. The empty file gives 511 / 512 = 0, an empty chain.
            EXPECT_EQ(chain.size(), (content.size() + bpc - 1) / bpc);
            if (!chain.empty()) {
                // A chain also ends at a link that names no cluster, so its length alone does not
                // show a proper end.
                EXPECT_TRUE(fat_image::isEndMark(l, fat_image::fatEntry(bytes, l, 0, chain.back())));
            }
        }
        const auto frag = fat_image::findEntry(bytes, l, "docs/old/frag.txt");
        ASSERT_TRUE(frag.has_value()) << "names are matched upper-cased";
        const std::vector<std::uint32_t> chain = fat_image::chainOf(bytes, l, frag->startCluster());
        ASSERT_EQ(chain.size(), 5u);
        EXPECT_NE(chain[1], chain[0] + 1) << "the file was meant to be fragmented";
        const auto old = fat_image::findEntry(bytes, l, "DOCS/OLD");
        ASSERT_TRUE(old.has_value());
        EXPECT_TRUE(old->isDirectory());
        EXPECT_TRUE(fat_image::findEntry(bytes, l, "DOCS/OLD/..").has_value());
        // In turn: a deleted file, a name absent from its folder, a missing folder, a file used as
        // a folder, a name without its extension.
        for (const char* missing : {"GONE.TXT", "DOCS/NOSUCH.TXT", "NOSUCH/ONE.TXT", "DOCS/ONE.TXT/X", "DOCS/ONE"})
            EXPECT_FALSE(fat_image::findEntry(bytes, l, missing).has_value()) << missing;
    }
}

// A damaged FAT never makes the reader loop or leave the volume: a chain
// that comes back on itself ends after the volume's clusters, and one that
// names no cluster stops there.
TEST(FatImage, ChainsOfADamagedFatEnd) {
    vorn_test::TestEnvironment env;
    Bytes bytes = vorn_test::readBytes(env.makeImage("a.img", {"-F", "12"}, 1440));
    const fat_image::Layout l = fat_image::layoutOf(bytes);
    fat_image::setFatEntry(bytes, l, 0, 2, 3);
    fat_image::setFatEntry(bytes, l, 0, 3, 2);  // 2 -> 3 -> 2 ...
    // The ring has no end mark, so only the limit on the chain's length stops it.
    EXPECT_EQ(fat_image::chainOf(bytes, l, 2).size(), l.clusterCount());
    fat_image::setFatEntry(bytes, l, 0, 3, l.lastCluster() + 1);
    EXPECT_EQ(fat_image::chainOf(bytes, l, 2), (std::vector<std::uint32_t>{2, 3}));
    // 4087 is below the end marks, which start at 0x0FF8, but above any cluster of a volume of
    // 2880 sectors, so cluster 3 is still the last.
    fat_image::setFatEntry(bytes, l, 0, 3, 0x0FF7);  // bad
    EXPECT_EQ(fat_image::chainOf(bytes, l, 2), (std::vector<std::uint32_t>{2, 3}));
    // A start outside 2 to lastCluster() gives an empty chain, tried here on both sides.
    EXPECT_TRUE(fat_image::chainOf(bytes, l, 1).empty());
    EXPECT_TRUE(fat_image::chainOf(bytes, l, l.lastCluster() + 1).empty());
    // The other copy was not touched.
    EXPECT_EQ(fat_image::fatEntry(bytes, l, 1, 2), 0);
}

}  // namespace
