// SPDX-License-Identifier: MIT
// What a power cut during a vornfs mount can leave: the daemon's writes
// are recorded (strace follows it into the background) while files are
// removed, truncated by O_TRUNC and renamed over, a folder removed, a new
// file written in many requests (its writes held), and
// every image the medium may hold afterwards is checked: wherever a
// cluster of a file that was live is free, the table holds that file's
// whole chain, and fsck.fat -n finds nothing worse than lost clusters
// (and, on FAT16 and FAT32, the volume marked in use).
#include <gtest/gtest.h>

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
    ASSERT_EQ(recovery_check::runQuenz(env, {"A:\\NOSUCH.TXT"}).exitCode, 1);  // builds the table
    const fi::Bytes before = vorn_test::readBytes(image);

    const std::string mnt = env.path("mnt").string();
    std::filesystem::create_directories(mnt);
    const std::string script =
        "set -e; \"$0\" \"$1\" \"$2\"; cd \"$2\"; rm FRAG.TXT; : > ONE.TXT; "
        "mv TWO.TXT SUB/DEEP.TXT; rm -r SUB; dd if=/dev/urandom of=NEW.BIN bs=4096 count=40 2>/dev/null; "
        "cd /; fusermount3 -u \"$2\"; "
        "flock \"$1\" true";
    const vorn_test::TracedRun run = vorn_test::traceWrites(
        env, {"sh", "-c", script, vorn_test::programPath("vornfs").string(), image.string(), mnt});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
    ASSERT_GT(run.journal.writes(), 0u);
    ASSERT_GT(run.journal.flushes, 0u);

    const auto state = env.path("state.img");
    int checked = 0;
    vorn_test::forEachCrashState(before, run.journal, 20270102, 200,
                                 [&](const std::string& where, const fi::Bytes& bytes) {
                                     ++checked;
                                     EXPECT_EQ(vorn_test::freedWithoutRecord(before, bytes), "") << where;
                                     vorn_test::writeBytes(state, bytes);
                                     std::string findings = vorn_test::fsckFindingsBeyondLostClusters(state);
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
