// SPDX-License-Identifier: MIT
// The table kept true: a file erased through quenz whose clusters a later
// file takes (mcopy, which keeps no record) loses those links in the table
// at the next quenz run, while the file that run erases gets its own; so
// once the later file is deleted too (mdel) and its entry taken by another,
// unquenz does not take the table's old chain, now through the later file's
// bytes, for the first file. On a diskette (the table in one window) and on a FAT16 volume whose
// files lie in the table's second window.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/fat_image.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

namespace fi = vorn_test::fat_image;
using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

struct UpkeepCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    std::uint32_t fillerClusters;  // put first, so that the files lie beyond them
};

class TableUpkeep : public ::testing::TestWithParam<UpkeepCase> {};

// The table's bytes, read through its chain.
fi::Bytes tableOf(const fi::Bytes& image, const fi::Layout& l) {
    fi::Bytes table = fi::tableBytes(image, l);
    EXPECT_FALSE(table.empty());
    return table;
}

std::uint16_t tableLink(const fi::Bytes& table, const fi::Layout& l, std::uint32_t k) {
    return fi::tableEntry(table, 0, l.fat12(), k);
}

// The line unquenz lists for the entry shown as `shown` ("?IRST.BIN").
std::string listed(const std::string& listing, const std::string& shown) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(shown + " ", 0) == 0) return line;
    return "";
}

TEST_P(TableUpkeep, ClustersTakenSinceLoseTheirLinksAndTheNewErasureKeepsItsOwn) {
    const UpkeepCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const auto image = env.makeImage("a.img", c.mkfs, c.sizeKiB);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    const std::string quenz = vorn_test::programPath("quenz").string();
    const fi::Layout l = fi::layoutOf(vorn_test::readBytes(image));
    const std::size_t bpc = l.bytesPerCluster();
    // Each batch is dated after the one before, as on a drive in use.
    recovery_check::Filler filler(env);
    if (c.fillerClusters > 0) filler.put("A:/", {{"FILLER.BIN", c.fillerClusters * bpc}});
    env.makeDirectory("A:/SUB");
    filler.put("A:/", {{"X.BIN", bpc}, {"FIRST.BIN", 8 * bpc}, {"OLD.DAT", 2 * bpc}});
    const fi::Bytes recorded = vorn_test::readBytes(image);
    const auto chainOf = [&](const fi::Bytes& bytes, const char* path) {
        const std::optional<fi::DirectoryEntry> e = fi::findEntry(bytes, l, path);
        EXPECT_TRUE(e.has_value()) << path;
        return e ? fi::chainOf(bytes, l, e->startCluster()) : std::vector<std::uint32_t>{};
    };
    const std::vector<std::uint32_t> first = chainOf(recorded, "FIRST.BIN");
    const std::vector<std::uint32_t> old = chainOf(recorded, "OLD.DAT");
    ASSERT_EQ(first.size(), 8u);
    ASSERT_EQ(old.size(), 2u);
    // The files of the second row lie in the second window.
    ASSERT_EQ(fi::entryOffset(l.fat12(), first.front()) >= 5120, c.fillerClusters > 0);
    ASSERT_EQ(env.run({quenz, "A:\\FIRST.BIN"}).exitCode, 0);
    ASSERT_EQ(env.run({quenz, "A:\\OLD.DAT"}).exitCode, 0);
    for (const std::uint32_t k : {first.front(), first.back(), old.front(), old.back()})
        ASSERT_EQ(tableLink(tableOf(vorn_test::readBytes(image), l), l, k), fi::fatEntry(recorded, l, 0, k));

    // X.BIN's cluster and all of FIRST.BIN's go to LATER.BIN, which begins
    // before FIRST.BIN's chain; OLD.DAT's first cluster to C.TXT, whose link
    // there (an end mark) is not OLD.DAT's.
    filler.remove({"A:/X.BIN"});
    filler.put("A:/SUB", {{"LATER.BIN", 9 * bpc}});
    filler.put("A:/SUB", {{"C.TXT", bpc}});
    const fi::Bytes before = vorn_test::readBytes(image);
    const std::vector<std::uint32_t> later = chainOf(before, "SUB/LATER.BIN");
    ASSERT_EQ(std::vector<std::uint32_t>(later.begin() + 1, later.end()), first);
    ASSERT_EQ(chainOf(before, "SUB/C.TXT"), std::vector<std::uint32_t>{old.front()});

    const vorn_test::ProcessResult erased = env.run({quenz, "A:\\SUB\\C.TXT"});
    ASSERT_EQ(erased.exitCode, 0) << erased.out << erased.err;
    EXPECT_EQ(erased.out, "");

    // FIRST.BIN's links are gone, C.TXT's is there, and OLD.DAT's second,
    // whose cluster nothing took, stays.
    const fi::Bytes table = tableOf(vorn_test::readBytes(image), l);
    for (const std::uint32_t k : first) EXPECT_EQ(tableLink(table, l, k), 0u) << "cluster " << k << " of FIRST.BIN";
    EXPECT_EQ(tableLink(table, l, old.front()), fi::fatEntry(before, l, 0, old.front()));
    EXPECT_NE(tableLink(table, l, old.front()), fi::fatEntry(recorded, l, 0, old.front()));
    EXPECT_EQ(tableLink(table, l, old.back()), fi::fatEntry(recorded, l, 0, old.back()));

    // LATER.BIN deleted without a record, and D.TXT written into its entry
    // and its first cluster (X.BIN's): LATER.BIN's bytes lie where the table
    // had FIRST.BIN's chain, and nothing else on the volume shows it.
    filler.remove({"A:/SUB/LATER.BIN"});
    filler.put("A:/SUB", {{"D.TXT", 1}});
    const fi::Bytes end = vorn_test::readBytes(image);
    ASSERT_EQ(fi::findEntry(end, l, "SUB/D.TXT")->startCluster(), later.front());
    const std::string unquenz = vorn_test::programPath("unquenz").string();
    const vorn_test::ProcessResult root = env.run({unquenz, "A:\\", "/LIST"});
    const std::string firstLine = listed(root.out, "?IRST.BIN");
    ASSERT_NE(firstLine, "") << root.out;
    EXPECT_EQ(firstLine.find("recoverable by the Vorn File Table"), std::string::npos) << firstLine;
    const vorn_test::ProcessResult sub = env.run({unquenz, "A:\\SUB\\", "/LIST"});
    EXPECT_EQ(listed(sub.out, "?ATER.BIN"), "") << sub.out;
    EXPECT_NE(listed(sub.out, "?.TXT").find("recoverable by the Vorn File Table"), std::string::npos) << sub.out;
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Volumes, TableUpkeep,
                         ::testing::Values(UpkeepCase{"Diskette", {"-F", "12"}, 1440, 0},
                                           // 2,600 clusters of filler: the files' entries lie past byte 5,120.
                                           UpkeepCase{"Fat16SecondWindow", {"-F", "16", "-s", "1"}, 16384, 2600}),
                         caseName<UpkeepCase>);

}  // namespace
