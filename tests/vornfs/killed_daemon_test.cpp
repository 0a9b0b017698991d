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

namespace {

namespace fs = std::filesystem;
namespace fi = vorn_test::fat_image;

struct Held {
    std::uint32_t start = 0;
    std::string name;
};

void collect(fi::ByteView image, const fi::Layout& l, std::uint32_t directory, std::vector<Held>& out, int depth = 0) {
    for (const fi::DirectoryEntry& e : fi::directorySlots(image, l, directory)) {
        if (e.bytes[0] == 0xE5 || e.bytes[0] == '.' || e.isLongNamePart() || (e.attributes() & 0x08) != 0) continue;
        if (e.startCluster() < 2) continue;
        out.push_back({e.startCluster(), e.name11()});
        if (e.isDirectory() && depth < 8) collect(image, l, e.startCluster(), out, depth + 1);
    }
}

// Empty when every chain of `before` that `after` frees is in the table.
std::string freedWithoutRecord(const fi::Bytes& before, const fi::Bytes& after) {
    const fi::Layout l = fi::layoutOf(before);
    std::vector<Held> held;
    collect(before, l, 0, held);
    const std::optional<fi::DirectoryEntry> entry = fi::findEntry(after, l, "VORNFILE.TAB");
    if (!entry) return "no table";
    fi::Bytes table;
    for (std::uint32_t k : fi::chainOf(after, l, entry->startCluster())) {
        const auto at = static_cast<std::ptrdiff_t>(l.clusterOffset(k));
        table.insert(table.end(), after.begin() + at, after.begin() + at + l.bytesPerCluster());
    }
    if (table.size() < l.fatBytes()) return "the table is cut short";
    for (const Held& h : held) {
        const std::vector<std::uint32_t> chain = fi::chainOf(before, l, h.start);
        bool freed = false;
        for (std::uint32_t k : chain) freed = freed || fi::fatEntry(after, l, 0, k) == 0;
        if (!freed) continue;
        // What grew meanwhile (a folder that got more entries) was recorded
        // as it stood: its last cluster before then links on.
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::uint32_t k = chain[i];
            const std::uint32_t recorded = fi::tableEntry(table, 0, l, k);
            const bool grown = i + 1 == chain.size() && recorded >= 2 && recorded <= l.lastCluster();
            if (recorded != fi::fatEntry(before, l, 0, k) && !grown)
                return h.name + " lost clusters and the table lacks its link at cluster " + std::to_string(k);
        }
    }
    return {};
}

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
        vorn_test::MountedVolume mount(env, "C:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        ASSERT_EQ(env.run({"tar", "-C", mount.root().string(), "-xf", archive.string()}).exitCode, 0);
        ASSERT_EQ(mount.unmount(), 0);
    }
    std::mt19937 random(20270102);
    int interrupted = 0;  // rounds whose workload the kill cut short
    for (int round = 0; round < 6; ++round) {
        const fi::Bytes before = vorn_test::readBytes(image);
        vorn_test::MountedVolume mount(env, "C:", env.path("mnt"));
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const std::string m = mount.root().string();
        const std::string script =
            "cd \"$0\" || exit 1; for i in 1 2 3 4 5 6 7 8; do "
            "tar -xf \"$1\" -C . && mv ondisk \"o$i\" && cp storage/*.h \"o$i\"/ && "
            "mv \"o$i\"/bytes.h \"o$i\"/fat_view.h && rm -rf storage \"o$i\" || exit 1; done";
        int workloadEnd = 0;
        std::thread workload([&] { workloadEnd = env.run({"sh", "-c", script, m, archive.string()}).exitCode; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
        mount.kill();
        workload.join();
        mount.unmount();
        interrupted += workloadEnd != 0;
        const fi::Bytes after = vorn_test::readBytes(image);
        EXPECT_EQ(freedWithoutRecord(before, after), "") << "round " << round;
        std::string findings = vorn_test::fsckFindingsBeyondLostClusters(image);
        findings = std::regex_replace(findings, allowed, "");
        EXPECT_EQ(findings, "") << "round " << round;
    }
    EXPECT_GT(interrupted, 0);
}

INSTANTIATE_TEST_SUITE_P(Mounts, VornfsKilled,
                         ::testing::Values(KilledCase{"Fat16", {"-F", "16"}, 16384},
                                           KilledCase{"Fat32", {"-F", "32", "-s", "1"}, 36000}),
                         [](const ::testing::TestParamInfo<KilledCase>& row) { return std::string(row.param.name); });

}  // namespace
