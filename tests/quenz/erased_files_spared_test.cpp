// SPDX-License-Identifier: MIT
// The first table on a volume that already holds an erased file: the
// services build it in a never-used root entry and in clusters the erased
// file does not claim, so that unquenz sees the erased file as before; where
// only the erased file's entry or clusters are left, quenz says so before it
// builds the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/fat_image.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

namespace fi = vorn_test::fat_image;
using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

const std::string takesErasedSlot =
    "The Vorn File Table takes the directory entry of an erased file: "
    "the root directory has no unused entry left.\n";
const std::string takesErasedClusters =
    "The Vorn File Table takes clusters that erased files may still need: "
    "too few other clusters are free.\n";

struct SpareCase {
    const char* name;
    enum Room { plenty, onlyTheErasedSlot, onlyTheErasedClusters } room;
    std::string out;  // what quenz says
};

class ErasedFilesSpared : public ::testing::TestWithParam<SpareCase> {};

// The erased entry of A.BIN in the root.
std::optional<fi::DirectoryEntry> erasedA(const fi::Bytes& image, const fi::Layout& l) {
    for (const fi::DirectoryEntry& e : fi::directorySlots(image, l, 0))
        if (e.bytes[0] == 0xE5 && e.name11().substr(1) == fi::paddedName("A.BIN").substr(1)) return e;
    return std::nullopt;
}

std::string listedA(vorn_test::TestEnvironment& env) {
    std::istringstream lines(env.run({vorn_test::programPath("unquenz").string(), "A:\\", "/LIST"}).out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("?.BIN ", 0) == 0) return line;
    return "";
}

TEST_P(ErasedFilesSpared, FirstTableTakesOnlyWhatNoErasedFileNeedsOrSaysSo) {
    const SpareCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const std::vector<std::string> mkfs = c.room == SpareCase::onlyTheErasedSlot
                                              ? std::vector<std::string>{"-F", "12", "-r", "16"}
                                              : std::vector<std::string>{"-F", "12"};
    const auto image = env.makeImage("a.img", mkfs, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    const fi::Layout l = fi::layoutOf(vorn_test::readBytes(image));
    const std::size_t bpc = l.bytesPerCluster();
    const std::uint32_t tableClusters = l.fatBytes() / l.bytesPerCluster();
    // A.BIN first, in the first entry and from cluster 2; deleted with mdel,
    // so that no table holds its chain.
    recovery_check::Filler filler(env);
    const std::size_t aClusters = c.room == SpareCase::onlyTheErasedClusters ? tableClusters : 3;
    std::vector<std::pair<std::string, std::size_t>> files{{"A.BIN", aClusters * bpc}, {"B.TXT", 1}};
    if (c.room == SpareCase::onlyTheErasedSlot)
        for (int i = 1; i <= 14; ++i) files.emplace_back("F" + std::to_string(i) + ".TXT", 1);
    if (c.room == SpareCase::onlyTheErasedClusters)
        files.emplace_back("FILL.BIN", (l.clusterCount() - aClusters - 1) * bpc);
    filler.put("A:/", files);
    filler.remove({"A:/A.BIN"});
    const fi::Bytes before = vorn_test::readBytes(image);
    const std::optional<fi::DirectoryEntry> erased = erasedA(before, l);
    ASSERT_TRUE(erased.has_value());
    ASSERT_EQ(erased->startCluster(), 2u);
    const std::string listedBefore = listedA(env);
    ASSERT_NE(listedBefore, "");

    const vorn_test::ProcessResult run = env.run({vorn_test::programPath("quenz").string(), "A:\\B.TXT"});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    const fi::Bytes after = vorn_test::readBytes(image);
    const std::optional<fi::DirectoryEntry> table = fi::findEntry(after, l, "VORNFILE.TAB");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->fileSize(), l.fatBytes());
    const bool slotTaken = c.out.find(takesErasedSlot) != std::string::npos;
    const bool clustersTaken = c.out.find(takesErasedClusters) != std::string::npos;
    EXPECT_EQ(table->offset == erased->offset, slotTaken);
    const std::vector<std::uint32_t> chain = fi::chainOf(after, l, table->startCluster());
    const bool overA = std::any_of(chain.begin(), chain.end(), [&](std::uint32_t k) { return k < 2 + aClusters; });
    EXPECT_EQ(overA, clustersTaken);
    // Spared, the erased file is what it was to unquenz before.
    if (!slotTaken && !clustersTaken) {
        EXPECT_EQ(listedA(env), listedBefore);
    }
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErasedFilesSpared,
    ::testing::Values(SpareCase{"RoomElsewhere", SpareCase::plenty, ""},
                      SpareCase{"OnlyTheErasedSlot", SpareCase::onlyTheErasedSlot, takesErasedSlot},
                      SpareCase{"OnlyTheErasedClusters", SpareCase::onlyTheErasedClusters, takesErasedClusters}),
    caseName<SpareCase>);

}  // namespace
