// SPDX-License-Identifier: MIT
// vornfs killed (SIGKILL) at moments of a workload that copies a tree onto
// the mount, renames over files and removes trees: after each kill the
// volume holds nothing worse than lost clusters (and the mark of a volume
// in use), and every chain freed of what was there before is in the table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/crash_states.h"
#include "tests/support/fat_image.h"
#include "tests/support/mounted_volume.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"
#include "tests/vornfs/freed_chains.h"

namespace {

namespace fs = std::filesystem;
namespace fi = vorn_test::fat_image;

// Stripped from the fsck output before it is compared with empty: the dirty bit a kill leaves set,
// and long-name slots without their short entry. Text matching neither pattern fails the round.
const std::regex allowed(
    "(Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.\n Automatically removing dirty "
    "bit.\n)|(Orphaned long file name part \"[^\"]*\"\n  Auto-deleting.\n)");

struct KilledCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

class VornfsKilled : public ::testing::TestWithParam<KilledCase> {};

TEST_P(VornfsKilled, LeavesLostClustersAtWorstAndEveryFreedChainRecorded) {
    if (const std::optional<std::string> why = vorn_test::fuseUnavailable()) GTEST_SKIP() << *why;
    const KilledCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("hd.img", c.mkfs, c.kib);
    env.addDrive('C', image);
    const fs::path archive = env.path("tree.tar");
    ASSERT_EQ(env.run({"tar", "-C", VORN_SOURCE_DIR, "-cf", archive.string(), "ondisk", "storage"}).exitCode, 0);
    {
        // The rounds below mount without create_table, so the table has to be made here.
        vorn_test::MountedVolume mount(env, "C:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        ASSERT_EQ(env.run({"tar", "-C", mount.root().string(), "-xf", archive.string()}).exitCode, 0);
        ASSERT_EQ(mount.unmount(), 0);
    }
    // A fixed seed repeats the delays, though where each kill lands still depends on the machine's
    // speed.
    std::mt19937 random(20270102);
    int interrupted = 0;  // rounds whose workload the kill cut short
    for (int round = 0; round < 6; ++round) {
        // Read while nothing is mounted. The image is carried from round to round, not made anew.
        const fi::Bytes before = vorn_test::readBytes(image);
        vorn_test::MountedVolume mount(env, "C:", env.path("mnt"));
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const std::string m = mount.root().string();
        // sh -c hands the mount root over as $0 and the archive as $1. A failing step exits 1,
        // which is how a kill shows in workloadEnd.
        const std::string script =
            "cd \"$0\" || exit 1; for i in 1 2 3 4 5 6 7 8; do "
            "tar -xf \"$1\" -C . && mv ondisk \"o$i\" && cp storage/*.h \"o$i\"/ && "
            "mv \"o$i\"/bytes.h \"o$i\"/fat_view.h && rm -rf storage \"o$i\" || exit 1; done";
        int workloadEnd = 0;
        std::thread workload([&] { workloadEnd = env.run({"sh", "-c", script, m, archive.string()}).exitCode; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
        // The kill makes the workload's calls fail, so the join returns; only then is workloadEnd
        // read and the dead mount taken down.
        mount.kill();
        workload.join();
        mount.unmount();
        interrupted += workloadEnd != 0;
        const fi::Bytes after = vorn_test::readBytes(image);
        // A folder held as 5, 6 may gain cluster 9 before its removal: the table then links 6 to
        // 9, accepted because 6 was its last cluster.
        EXPECT_EQ(vorn_test::freedWithoutRecord(before, after, vorn_test::GrownTail::allowed), "") << "round " << round;
        std::string findings = vorn_test::fsckFindingsBeyondLostClusters(image);
        findings = std::regex_replace(findings, allowed, "");
        EXPECT_EQ(findings, "") << "round " << round;
    }
    // If every workload finished before its kill, the rounds would have shown nothing about
    // interruption.
    EXPECT_GT(interrupted, 0);
}

// Cluster sizes keep each volume within its FAT type: 8000 KiB is 16000 sectors, at 4 a cluster
// under 4000 clusters, below FAT12's limit of 4085.
INSTANTIATE_TEST_SUITE_P(Mounts, VornfsKilled,
                         ::testing::Values(KilledCase{"Fat12", {"-F", "12", "-s", "4"}, 8000},
                                           KilledCase{"Fat16", {"-F", "16"}, 16384},
                                           KilledCase{"Fat32", {"-F", "32", "-s", "1"}, 36000}),
                         [](const ::testing::TestParamInfo<KilledCase>& row) { return std::string(row.param.name); });

}  // namespace
