// SPDX-License-Identifier: MIT
// What a power cut during a vornfs mount can leave: the daemon's writes
// are recorded (strace follows it into the background) while files are
// removed, truncated by O_TRUNC and renamed over, a folder removed, a new
// file written in many requests (its writes held) and its time and mode
// set over them, a file grown and a new folder grown by many long names,
// and every image the medium may hold afterwards is checked: wherever a
// cluster of a file that was live is free, the table holds that file's
// whole chain, and fsck.fat -n finds nothing worse than lost clusters (and,
// on FAT16 and FAT32, the volume marked in use), but for the grown file's
// chain longer than its size.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/crash_states.h"
#include "tests/support/fat_image.h"
#include "tests/support/mounted_volume.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"
#include "tests/vornfs/freed_chains.h"

namespace {

namespace fi = vorn_test::fat_image;

// The mark of a volume in use, which the interruption left set.
const std::regex markedInUse(
    "Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.\n Automatically removing dirty "
    "bit.\n");

const std::regex partOfALongName(
    "(Orphaned long file name part \"[^\"]*\"\n  Auto-deleting.\n)|"
    "(Long filename fragment \"[^\"]*\" found outside a LFN sequence.\n"
    "  \\(Maybe the start bit is missing on the last fragment\\)\n  Not auto-correcting this.\n)");

// The file the run grows in place, when the state holds its chain longer
// than its size: the one finding a cut may leave beyond lost clusters, as
// the FAT that links the new clusters and the entry that gives their size
// lie in different sectors.
std::optional<vorn_test::GrowingFile> grownPastItsSize(const fi::Bytes& image, const std::string& name) {
    const fi::Layout l = fi::layoutOf(image);
    const std::optional<fi::DirectoryEntry> e = fi::findEntry(image, l, name);
    if (!e || e->startCluster() < 2) return std::nullopt;
    const std::uint32_t cb = l.bytesPerCluster();
    const auto covered = static_cast<std::uint32_t>((std::uint64_t{e->fileSize()} + cb - 1) / cb);
    const auto chain = static_cast<std::uint32_t>(fi::chainOf(image, l, e->startCluster()).size());
    if (chain <= covered) return std::nullopt;
    return vorn_test::GrowingFile{"/" + name, e->fileSize(), covered * cb, chain - covered};
}

struct CrashCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

class VornfsCrashStates : public ::testing::TestWithParam<CrashCase> {};

TEST_P(VornfsCrashStates, EveryFreedChainIsInTheTable) {
    if (const std::optional<std::string> why = vorn_test::fuseUnavailable()) GTEST_SKIP() << *why;
    const CrashCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const auto image = env.makeImage("v.img", c.mkfs, c.kib);
    env.addDrive('A', image);
    env.putFile("A:/ONE.TXT", std::string(700, '1'));
    env.putFile("A:/GAP.BIN", std::string(2000, 'g'));
    env.putFile("A:/TWO.TXT", std::string(300, '2'));
    env.makeDirectory("A:/SUB");
    env.putFile("A:/SUB/DEEP.TXT", std::string(1500, 'd'));
    ASSERT_EQ(env.run({"mdel", "A:/GAP.BIN"}).exitCode, 0);
    env.putFile("A:/FRAG.TXT", std::string(5000, 'f'));
    env.putFile("A:/GROW.TXT", std::string(700, 'w'));
    ASSERT_EQ(recovery_check::runQuenz(env, {"A:\\NOSUCH.TXT"}).exitCode, 1);  // builds the table
    const fi::Bytes before = vorn_test::readBytes(image);

    const std::string mnt = env.path("mnt").string();
    std::filesystem::create_directories(mnt);
    const std::string script =
        "set -e; \"$0\" \"$1\" \"$2\"; cd \"$2\"; rm FRAG.TXT; : > ONE.TXT; "
        "mv TWO.TXT SUB/DEEP.TXT; rm -r SUB; dd if=/dev/urandom of=NEW.BIN bs=4096 count=40 2>/dev/null; "
        "touch -d '2020-05-06 07:08:10' NEW.BIN; chmod a-w NEW.BIN; "
        "head -c 3000 /dev/urandom >> GROW.TXT; mkdir NEWDIR; "
        "for i in 1 2 3 4 5 6; do echo $i > \"NEWDIR/a longer name $i.txt\"; done; "
        "cd /; fusermount3 -u \"$2\"; "
        "flock \"$1\" true";
    const vorn_test::TracedRun run = vorn_test::traceWrites(
        env, {"sh", "-c", script, vorn_test::programPath("vornfs").string(), image.string(), mnt});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
    ASSERT_GT(run.journal.writes(), 0u);
    ASSERT_GT(run.journal.flushes, 0u);

    const auto state = env.path("state.img");
    int checked = 0;
    vorn_test::forEachCrashState(
        before, run.journal, 20270102, 200, [&](const std::string& where, const fi::Bytes& bytes) {
            ++checked;
            EXPECT_EQ(vorn_test::freedWithoutRecord(before, bytes), "") << where;
            vorn_test::writeBytes(state, bytes);
            std::string findings =
                vorn_test::fsckFindingsBeyondLostClusters(state, grownPastItsSize(bytes, "GROW.TXT"));
            findings = std::regex_replace(findings, partOfALongName, "");
            findings = std::regex_replace(findings, markedInUse, "");
            EXPECT_EQ(findings, "") << where;
        });
    EXPECT_GT(checked, 1);
    recovery_check::expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(Mounts, VornfsCrashStates,
                         ::testing::Values(CrashCase{"Fat12", {"-F", "12"}, 1440},
                                           CrashCase{"Fat16", {"-F", "16", "-s", "1"}, 2600},
                                           // 70,000 clusters: nearly the smallest FAT32 volume.
                                           CrashCase{"Fat32", {"-F", "32", "-s", "1"}, 36000}),
                         [](const ::testing::TestParamInfo<CrashCase>& row) { return std::string(row.param.name); });

}  // namespace
