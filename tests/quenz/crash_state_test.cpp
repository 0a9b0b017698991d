// SPDX-License-Identifier: MIT
// What a power cut in the middle of a run can leave on the image. Each run
// (quenz with the real interpreter, ERASE alone, unquenz /ALL in place,
// ulmek) is recorded write by write
// and flush by flush, and every image the medium may hold afterwards is
// rebuilt (tests/support/crash_states.h) and checked:
// - no file is erased (E5h) whose whole chain is not in a table the image
//   holds, and every link a table held before the run is still there;
// - no restored file holds a cluster of a file that was live;
// - fsck.fat -n finds nothing worse than clusters no entry names, or FAT
//   copies that differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/crash_states.h"
#include "tests/support/fat_image.h"
#include "tests/support/test_environment.h"

namespace {

namespace fi = vorn_test::fat_image;
using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// The live files of a volume (short entries of plain files with clusters),
// every directory walked.
struct LiveFile {
    std::uint64_t entryOffset = 0;
    std::uint32_t start = 0;
    std::string name;
};

void collectFiles(fi::ByteView image, const fi::Layout& l, std::uint32_t directory, std::vector<LiveFile>& out,
                  int depth = 0) {
    for (const fi::DirectoryEntry& e : fi::directorySlots(image, l, directory)) {
        if (e.bytes[0] == 0xE5 || e.bytes[0] == '.' || e.isLongNamePart() || (e.attributes() & 0x08) != 0) continue;
        if (e.isDirectory()) {
            if (depth < 8 && e.startCluster() >= 2) collectFiles(image, l, e.startCluster(), out, depth + 1);
            continue;
        }
        if (e.startCluster() >= 2) out.push_back({e.offset, e.startCluster(), e.name11()});
    }
}

// What the promise asks of `state`, an image the run may leave, against
// `before`, the image the run started from. Empty when it holds.
std::string promiseBroken(const fi::Bytes& before, const fi::Bytes& state) {
    const fi::Layout l = fi::layoutOf(before);
    std::vector<LiveFile> files;
    collectFiles(before, l, 0, files);
    const fi::Bytes earlier = fi::tableBytes(before, l);
    const fi::Bytes table = fi::tableBytes(state, l);
    std::string broken;
    std::vector<bool> erasedNow(l.lastCluster() + 1, false);
    for (const LiveFile& f : files) {
        if (state[f.entryOffset] != 0xE5) continue;
        const std::vector<std::uint32_t> chain = fi::chainOf(before, l, f.start);
        for (std::uint32_t k : chain) erasedNow[k] = true;
        if (table.empty()) {
            broken += f.name + " is erased and the image holds no whole table\n";
            continue;
        }
        for (std::uint32_t k : chain)
            if (fi::tableEntry(table, 0, l, k) != fi::fatEntry(before, l, 0, k)) {
                broken += f.name + " is erased and the table lacks its link at cluster " + std::to_string(k) + "\n";
                break;
            }
    }
    if (!earlier.empty()) {
        for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) {
            const std::uint32_t was = fi::tableEntry(earlier, 0, l, k);
            if (was == 0 || erasedNow[k]) continue;
            if (table.empty() || fi::tableEntry(table, 0, l, k) != was) {
                broken += "the link the table held at cluster " + std::to_string(k) + " is lost\n";
                break;
            }
        }
    }
    return broken;
}

// Two files sharing a cluster, or a live entry over a free cluster, is
// beyond what fsck's findings allow already; what a restore adds on top is
// that no restored file names a cluster a live file had before.
std::string restoreBroken(const fi::Bytes& before, const fi::Bytes& state) {
    const fi::Layout l = fi::layoutOf(before);
    std::vector<LiveFile> live;
    collectFiles(before, l, 0, live);
    std::vector<bool> taken(l.lastCluster() + 1, false);
    for (const LiveFile& f : live)
        for (std::uint32_t k : fi::chainOf(before, l, f.start)) taken[k] = true;
    std::vector<LiveFile> now;
    collectFiles(state, l, 0, now);
    for (const LiveFile& f : now) {
        bool wasLive = false;
        for (const LiveFile& g : live) wasLive = wasLive || g.entryOffset == f.entryOffset;
        if (wasLive) continue;
        for (std::uint32_t k : fi::chainOf(state, l, f.start))
            if (taken[k]) return f.name + " came back over cluster " + std::to_string(k) + " of a live file\n";
    }
    return {};
}

enum class Program { quenz, eraseAlone, unquenzInPlace, ulmek };

struct CrashCase {
    std::string name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    bool earlierTable;  // an earlier quenz run left a table with links in it
    Program program;
};

const std::regex partOfALongName(
    "(Orphaned long file name part \"[^\"]*\"\n  Auto-deleting.\n)|"
    "(Long filename fragment \"[^\"]*\" found outside a LFN sequence.\n"
    "  \\(Maybe the start bit is missing on the last fragment\\)\n  Not auto-correcting this.\n)");

const std::vector<std::string> fat12 = {"-F", "12"};
const std::vector<std::string> fat16 = {"-F", "16", "-s", "1"};  // 5,000 clusters on 2,600 KiB
const std::vector<std::string> fat32 = {"-F", "32", "-s", "1"};  // 70,000 clusters on 36,000 KiB

class CrashStates : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashStates, LeaveThePromiseAndTheVolumeWhole) {
    const CrashCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const auto image = env.makeImage("v.img", c.mkfs, c.sizeKiB);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    const std::string quenz = vorn_test::programPath("quenz").string();
    const std::string interpreter = vorn_test::programPath("command.com").string();
    // A fragmented file among plain ones, in the root and in a folder.
    env.putFile("A:/ONE.TXT", std::string(700, '1'));
    env.putFile("A:/GAP.BIN", std::string(2000, 'g'));
    env.putFile("A:/TWO.TXT", std::string(300, '2'));
    // A long name whose entries lie in two root sectors.
    for (int i = 0; i < 12; ++i) env.putFile("A:/PAD" + std::to_string(i) + ".DAT", "p");
    {
        std::ofstream(env.path("long.txt")) << std::string(1200, 'n');
        const vorn_test::ProcessResult copied = env.run(
            {"mcopy", env.path("long.txt").string(), "A:/A rather long file name.txt"}, "", {"-MTOOLS_NO_VFAT"});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
    }
    env.makeDirectory("A:/SUB");
    env.putFile("A:/SUB/DEEP.TXT", std::string(1500, 'd'));
    if (c.earlierTable) {
        env.putFile("A:/OLD.DAT", std::string(2600, 'o'));
        ASSERT_EQ(env.run({quenz, "A:\\OLD.DAT"}).exitCode, 0);
    }
    ASSERT_EQ(env.run({"mdel", "A:/GAP.BIN"}).exitCode, 0);
    env.putFile("A:/FRAG.TXT", std::string(5000, 'f'));
    if (c.program == Program::unquenzInPlace) {
        // Erased through quenz, then a file written after: the restore
        // must leave it whole.
        ASSERT_EQ(env.run({quenz, "A:\\*.TXT"}).exitCode, 0);
        env.putFile("A:/LATER.BIN", std::string(900, 'l'));
    }
    const fi::Bytes before = vorn_test::readBytes(image);

    std::vector<std::vector<std::string>> runs;
    switch (c.program) {
        case Program::quenz: runs = {{quenz, "A:\\*.TXT"}, {quenz, "A:\\SUB\\DEEP.TXT"}}; break;
        case Program::eraseAlone: runs = {{interpreter, "/c", "erase A:\\*.TXT"}}; break;
        case Program::unquenzInPlace: runs = {{vorn_test::programPath("unquenz").string(), "A:\\", "/ALL"}}; break;
        case Program::ulmek: runs = {{vorn_test::programPath("ulmek").string(), "A:"}}; break;
    }
    vorn_test::WriteJournal journal;
    for (const auto& argv : runs) {
        const vorn_test::TracedRun run = vorn_test::traceWrites(env, argv);
        // unquenz may find some file in conflict (exit code 1) and restore
        // the others.
        ASSERT_LE(run.result.exitCode, c.program == Program::unquenzInPlace ? 1 : 0)
            << run.result.out << run.result.err;
        // The runs follow each other: what one wrote is on the medium
        // before the next starts only where a flush says so.
        for (std::size_t e = 0; e < run.journal.epochs.size(); ++e) {
            if (e > 0) journal.epochs.emplace_back();
            journal.epochs.back().insert(journal.epochs.back().end(), run.journal.epochs[e].begin(),
                                         run.journal.epochs[e].end());
        }
        journal.flushes += run.journal.flushes;
    }
    ASSERT_GT(journal.writes(), 0u);

    const auto state = env.path("state.img");
    int checked = 0;
    vorn_test::forEachCrashState(before, journal, 20270102, 200, [&](const std::string& where, const fi::Bytes& bytes) {
        ++checked;
        if (c.program == Program::quenz) {
            EXPECT_EQ(promiseBroken(before, bytes), "") << where;
        }
        if (c.program == Program::unquenzInPlace) {
            EXPECT_EQ(restoreBroken(before, bytes), "") << where;
        }
        vorn_test::writeBytes(state, bytes);
        std::string findings = vorn_test::fsckFindingsBeyondLostClusters(state);
        // A long name whose entries lie in two sectors cannot change in one
        // write: a power cut between them leaves part of the name, which
        // fsck.fat drops (the 8.3 entry and the chains stay whole). Nothing
        // else is allowed.
        findings = std::regex_replace(findings, partOfALongName, "");
        EXPECT_EQ(findings, "") << where;
    });
    EXPECT_GT(checked, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CrashStates,
    ::testing::Values(CrashCase{"QuenzFat12", fat12, 1440, false, Program::quenz},
                      CrashCase{"QuenzFat12WithAnEarlierTable", fat12, 1440, true, Program::quenz},
                      CrashCase{"QuenzFat16", fat16, 2600, false, Program::quenz},
                      CrashCase{"QuenzFat16WithAnEarlierTable", fat16, 2600, true, Program::quenz},
                      CrashCase{"EraseAloneFat12", fat12, 1440, false, Program::eraseAlone},
                      CrashCase{"EraseAloneFat16", fat16, 2600, false, Program::eraseAlone},
                      CrashCase{"UnquenzInPlaceFat12", fat12, 1440, false, Program::unquenzInPlace},
                      CrashCase{"UnquenzInPlaceFat16WithAnEarlierTable", fat16, 2600, true, Program::unquenzInPlace},
                      CrashCase{"UlmekFat12", fat12, 1440, true, Program::ulmek},
                      CrashCase{"UlmekFat16", fat16, 2600, true, Program::ulmek},
                      CrashCase{"QuenzFat32", fat32, 36000, false, Program::quenz},
                      CrashCase{"QuenzFat32WithAnEarlierTable", fat32, 36000, true, Program::quenz},
                      CrashCase{"EraseAloneFat32", fat32, 36000, false, Program::eraseAlone},
                      CrashCase{"UnquenzInPlaceFat32WithAnEarlierTable", fat32, 36000, true, Program::unquenzInPlace},
                      CrashCase{"UlmekFat32", fat32, 36000, true, Program::ulmek}),
    caseName<CrashCase>);

}  // namespace
