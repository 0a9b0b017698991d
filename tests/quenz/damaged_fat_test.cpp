// SPDX-License-Identifier: MIT
// Damaged FATs. One that shows a live file's clusters free: quenz must not
// build its table in them (the file's data would be overwritten, and the
// table's own links recorded as erased chains). The table cannot be built
// then, and the run says so as for any table that cannot be built. FAT
// copies that differ: quenz and unquenz say so, and use the first.
#include <gtest/gtest.h>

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

struct DamageCase {
    std::string name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    bool startOnly;  // only the start cluster's link is lost, or the whole chain
};

class DamagedFat : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFat, NoTableIsBuiltOverALiveFile) {
    const DamageCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const auto image = env.makeImage("a.img", c.mkfs, c.sizeKiB);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    env.putFile("A:/LIVE.DAT", std::string(3 * 512, 'L'));
    env.putFile("A:/X.TXT", "x");
    fi::Bytes bytes = vorn_test::readBytes(image);
    const fi::Layout l = fi::layoutOf(bytes);
    const std::optional<fi::DirectoryEntry> live = fi::findEntry(bytes, l, "LIVE.DAT");
    ASSERT_TRUE(live.has_value());
    const std::vector<std::uint32_t> chain = fi::chainOf(bytes, l, live->startCluster());
    ASSERT_FALSE(chain.empty());
    // The damage: the chain's links gone from every copy, the data there.
    for (std::uint32_t copy = 0; copy < l.fatCount; ++copy)
        for (std::size_t i = 0; i < (c.startOnly ? 1 : chain.size()); ++i) fi::setFatEntry(bytes, l, copy, chain[i], 0);
    vorn_test::writeBytes(image, bytes);

    const vorn_test::ProcessResult run = recovery_check::runQuenz(env, {"A:\\X.TXT"}, "N");
    EXPECT_NE(run.out.find("An attempt to create the Vorn File Table was unsuccessful."), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 3) << run.out;
    const fi::Bytes after = vorn_test::readBytes(image);
    for (std::uint32_t k : chain)
        for (std::uint64_t at = l.clusterOffset(k); at < l.clusterOffset(k) + l.bytesPerCluster(); ++at)
            ASSERT_EQ(after[at], 'L') << "cluster " << k << " of the live file was written over";
    EXPECT_FALSE(fi::findEntry(after, l, "VORNFILE.TAB").has_value());
    EXPECT_TRUE(fi::findEntry(after, l, "X.TXT").has_value());
}

INSTANTIATE_TEST_SUITE_P(Volumes, DamagedFat,
                         ::testing::Values(DamageCase{"Fat12WholeChainFree", {"-F", "12"}, 1440, false},
                                           DamageCase{"Fat12StartFree", {"-F", "12"}, 1440, true},
                                           DamageCase{"Fat16WholeChainFree", {"-F", "16", "-s", "1"}, 2600, false}),
                         caseName<DamageCase>);

TEST(DifferingFatCopies, AreToldAndTheFirstCopyIsUsed) {
    for (const std::vector<std::string>& mkfs : {std::vector<std::string>{"-F", "12"}, {"-F", "16", "-s", "1"}}) {
        SCOPED_TRACE(mkfs[1]);
        vorn_test::TestEnvironment env;
        const auto image = env.makeImage("a.img", mkfs, mkfs[1] == "12" ? 1440 : 2600);
        env.addDrive('A', image);
        env.setCurrentDirectory("A:/");
        env.putFile("A:/X.TXT", std::string(700, 'x'));
        fi::Bytes bytes = vorn_test::readBytes(image);
        const fi::Layout l = fi::layoutOf(bytes);
        // The second copy says the last cluster is taken; the first, right,
        // says it is free.
        fi::setFatEntry(bytes, l, 1, l.lastCluster(), 0xFF7);
        vorn_test::writeBytes(image, bytes);

        const std::string warning = "the FAT copies of drive A: differ; the first copy is used.\n";
        const vorn_test::ProcessResult erased = recovery_check::runQuenz(env, {"A:\\X.TXT"});
        EXPECT_EQ(erased.exitCode, 0) << erased.out << erased.err;
        EXPECT_EQ(erased.err, "quenz: " + warning);
        const vorn_test::ProcessResult listed = env.run({vorn_test::programPath("unquenz").string(), "A:\\", "/LIST"});
        EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
        EXPECT_EQ(listed.err, "unquenz: " + warning);
        EXPECT_NE(listed.out.find("recoverable by the Vorn File Table"), std::string::npos) << listed.out;
    }
}

// On FAT32 quenz compares the copies where the first copy has been read by
// then (it asks before it reads any chain: the FAT's first 32 KiB), unquenz
// over all of them.
struct Fat32CopiesCase {
    std::string name;
    bool nearTheStart;  // the differing entry in the FAT's first 32 KiB, past the table's clusters; else at its end
};

class DifferingFat32Copies : public ::testing::TestWithParam<Fat32CopiesCase> {};

TEST_P(DifferingFat32Copies, AreToldWhereTheFirstCopyWasRead) {
    const Fat32CopiesCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const auto image = env.makeImage("a.img", {"-F", "32"}, 66000);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    env.putFile("A:/X.TXT", std::string(700, 'x'));
    fi::Bytes bytes = vorn_test::readBytes(image);
    const fi::Layout l = fi::layoutOf(bytes);
    ASSERT_GT(std::uint64_t{l.lastCluster()} * 4, 65536u) << "the FAT fits in one chunk";
    // The second copy says a free cluster is taken; the first, right, says
    // it is free.
    fi::setFatEntry(bytes, l, 1, c.nearTheStart ? 8000 : l.lastCluster(), 0x0FFFFFF7);
    vorn_test::writeBytes(image, bytes);

    const std::string warning = "the FAT copies of drive A: differ; the first copy is used.\n";
    const vorn_test::ProcessResult erased = recovery_check::runQuenz(env, {"A:\\X.TXT"});
    EXPECT_EQ(erased.exitCode, 0) << erased.out << erased.err;
    EXPECT_EQ(erased.err, c.nearTheStart ? "quenz: " + warning : "");
    const vorn_test::ProcessResult listed = env.run({vorn_test::programPath("unquenz").string(), "A:\\", "/LIST"});
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.err, "unquenz: " + warning);
    EXPECT_NE(listed.out.find("recoverable by the Vorn File Table"), std::string::npos) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Fat32, DifferingFat32Copies,
                         ::testing::Values(Fat32CopiesCase{"NearTheStart", true}, Fat32CopiesCase{"AtTheEnd", false}),
                         caseName<Fat32CopiesCase>);

}  // namespace
