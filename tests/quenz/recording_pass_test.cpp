// SPDX-License-Identifier: MIT
// The recording pass: quenz's whole job, run after run on real images of
// every shape the table windows and FAT windows know (FAT12 and FAT16, the
// whole FAT in one window or windowed, tables of one window or many, 512- to
// 4096-byte sectors), with fragmented files in nested directories. After
// each run every file ERASE deleted comes back byte for byte from the table,
// the table holds nothing else new, keeps what earlier runs put in it, and
// is read-only again; fsck.fat finds the volume clean.
//
// Also: the table after a path that cannot be followed, and the pass's own
// failures with the table file, which end the run before the erase.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "dos/advice.h"
#include "dos/dos_state.h"
#include "dos/services.h"
#include "quenz/command_line.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/name_pattern.h"
#include "quenz/recording_pass.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"
#include "tests/quenz/quenz_in_process.h"
#include "tests/support/recovery_check.h"
#include "tests/support/in_process_run.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::FatImage;
using recovery_check::Filler;
using recovery_check::Layout;
using vorn_test::TestEnvironment;

// Every file put directly into `directory` ("" for the root) whose name ends
// in `suffix`.
std::vector<std::string> filesIn(const Filler& filler, const std::string& directory, const std::string& suffix = "") {
    std::vector<std::string> out;
    const std::string prefix = directory.empty() ? "" : directory + "/";
    for (const auto& [path, bytes] : filler.contents()) {
        if (path.rfind(prefix, 0) != 0 || path.find('/', prefix.size()) != std::string::npos) continue;
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(path);
    }
    return out;
}

// One run of a sequence, and the files it must leave erased.
struct QuenzRun {
    std::string currentDirectory;  // the MCWD line
    std::string argument;
    std::string erasedDirectory;  // every file put directly there ...
    std::string erasedSuffix;     // ... whose name ends so
};

// Runs quenz once and checks the promise on the image.
void runAndCheck(TestEnvironment& env, const Filler& filler, const fs::path& image, const QuenzRun& run) {
    SCOPED_TRACE(run.currentDirectory + " " + run.argument);
    env.setCurrentDirectory(run.currentDirectory);
    const FatImage before(image);
    const vorn_test::ProcessResult result = recovery_check::runQuenz(env, {run.argument});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<std::string> erased =
        recovery_check::checkPromise(before, FatImage(image), filler.contents()).erased;
    const std::vector<std::string> expected = filesIn(filler, run.erasedDirectory, run.erasedSuffix);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(erased, expected) << result.out << result.err;
    recovery_check::expectClean(image);
}

// ---- Every shape of drive ----------------------------------------------------------------

struct Shape {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
    bool fat12;
    bool wholeFat;  // the FAT, and so the table, fits one window
};

// The image as the stand-in gives its geometry to quenz.
bool fitsOneWindow(const Layout& g) { return 5120 / g.bytesPerSector >= g.sectorsPerFat; }

void PrintTo(const Shape& s, std::ostream* out) { *out << s.name; }

class RecordingPass : public ::testing::TestWithParam<Shape> {};

// DOCS, DOCS\OLD, DOCS\SUB, WORK, WORK\SUB with files of many sizes, the
// first ones written into one-cluster gaps, and BIG.DAT in the root over
// most of the rest of the drive, so that its chain runs through every window.
TEST_P(RecordingPass, EveryRunLeavesEveryErasedFileRestorable) {
    const Shape& shape = GetParam();
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", shape.mkfs, shape.kib);
    env.addDrive('A', image);
    const Layout g = recovery_check::layoutOf(vorn_test::readBytes(image));
    ASSERT_EQ(g.fat12, shape.fat12);
    ASSERT_EQ(fitsOneWindow(g), shape.wholeFat);
    const std::uint32_t bpc = g.bytesPerCluster();

    filler.tool({"mmd", "A:/DOCS", "A:/DOCS/OLD", "A:/DOCS/SUB", "A:/WORK", "A:/WORK/SUB"});
    filler.makeGaps("A:/PADS", 24, bpc);
    filler.put("A:/DOCS", {{"F1.TXT", 3 * bpc}, {"F2.DAT", 2 * bpc + 1}});
    filler.put("A:/WORK", {{"F3.TXT", 4 * bpc - 1}, {"F4.DAT", 2 * bpc}});
    filler.put("A:/DOCS/OLD", {{"F5.TXT", 3 * bpc + 17}});
    filler.put("A:/WORK/SUB", {{"F6.TXT", 3 * bpc}, {"F7", 4 * bpc}});
    filler.put("A:/DOCS", {{"A.TXT", 1}, {"B.TXT", bpc}, {"C.DAT", bpc + 1}, {"EMPTY.TXT", 0}, {"D.TXT", 5 * bpc}});
    filler.put("A:/DOCS/OLD", {{"O1.TXT", 700}, {"O2.DAT", 2 * bpc}, {"O3", 3}});
    filler.put("A:/DOCS/SUB", {{"S1.TXT", 2 * bpc}});
    filler.put("A:/WORK", {{"W1.TXT", bpc / 2}, {"W2.TXT", 3 * bpc}, {"W3.DAT", 4 * bpc}});
    filler.put("A:/WORK/SUB", {{"U1.TXT", 2 * bpc}, {"U2.DAT", 9}});
    const Layout filled = recovery_check::layoutOf(vorn_test::readBytes(image));
    const std::uint64_t freeClusters = [&] {
        const FatImage now(image);
        std::uint64_t n = 0;
        for (std::uint32_t k = 2; k <= filled.clusterCount + 1; ++k) n += now.link(k) == 0;
        return n;
    }();
    const std::uint64_t big = std::min<std::uint64_t>(freeClusters * 85 / 100, (12u << 20) / bpc) * bpc - 3;
    filler.put("A:", {{"BIG.DAT", static_cast<std::size_t>(big)}});
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the drive could not be filled";
    ASSERT_GE(FatImage(image).fragmentedFiles(), 7u);
    if (!shape.wholeFat) {
        // BIG.DAT's chain runs through several table windows; with 12-bit
        // entries it holds the cluster whose entry lies across two of them.
        const FatImage now(image);
        const std::vector<std::uint32_t> chain = now.chain(now.file("BIG.DAT")->start());
        const std::uint32_t windowBytes = 5120 / g.bytesPerSector * g.bytesPerSector;
        auto entryOffset = [&](std::uint32_t k) { return vorn_test::fat_image::entryOffset(g.fat12, k); };
        ASSERT_GT(entryOffset(chain.back()) / windowBytes, entryOffset(chain.front()) / windowBytes);
        if (g.fat12) {
            ASSERT_TRUE(std::any_of(chain.begin(), chain.end(),
                                    [&](std::uint32_t k) { return entryOffset(k) % windowBytes == windowBytes - 1; }));
        }
    }

    const std::vector<QuenzRun> runs{
        {"A:/", "\\DOCS\\*.*", "DOCS", ""},       {"A:/WORK/SUB", "..\\*.TXT", "WORK", ".TXT"},
        {"A:/", "A:\\DOCS\\OLD", "DOCS/OLD", ""}, {"A:/DOCS", "\\BIG.DAT", "", "BIG.DAT"},
        {"A:/WORK/SUB", "*.*", "WORK/SUB", ""},
    };
    for (const QuenzRun& run : runs) {
        runAndCheck(env, filler, image, run);
        for (const std::string& path : filesIn(filler, run.erasedDirectory, run.erasedSuffix)) filler.forget(path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RecordingPass,
    ::testing::Values(
        Shape{"Fat12Diskette", {"-F", "12"}, 1440, true, true},
        Shape{"Fat12Windowed", {"-F", "12", "-s", "1"}, 2048, true, false},
        Shape{"Fat12Sectors2048", {"-F", "12", "-S", "2048", "-s", "1", "-r", "256"}, 4096, true, true},
        Shape{"Fat12Sectors4096", {"-F", "12", "-S", "4096", "-s", "1", "-r", "256"}, 14336, true, false},
        Shape{"Fat16", {"-F", "16"}, 16384, false, false},
        Shape{"Fat16Sectors1024", {"-F", "16", "-S", "1024", "-s", "1", "-r", "256"}, 8192, false, false},
        Shape{"Fat16Sectors2048", {"-F", "16", "-S", "2048", "-s", "1", "-r", "256"}, 32768, false, false},
        Shape{"Fat16Sectors4096", {"-F", "16", "-S", "4096", "-s", "1", "-r", "256"}, 32768, false, false}),
    [](const ::testing::TestParamInfo<Shape>& row) { return std::string(row.param.name); });

// ---- A large drive, as it is used ------------------------------------------------------------

// 64 MiB of FAT16 with a few hundred files in nested directories, a third of
// them fragmented: the directory, the parent of the current directory, and a
// directory named exactly.
TEST(RecordingPassLargeDrive, ThreeRunsEachLeaveEveryErasedFileRestorable) {
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("c.img", {"-F", "16"}, 65536);
    env.addDrive('C', image);
    const Layout g = recovery_check::layoutOf(vorn_test::readBytes(image));
    ASSERT_FALSE(g.fat12);
    const std::uint32_t bpc = g.bytesPerCluster();
    const std::vector<std::pair<std::string, int>> folders{{"DOCS", 60},   {"DOCS/OLD", 40}, {"DOCS/SUB", 30},
                                                           {"WORK", 50},   {"WORK/SUB", 40}, {"WORK/SUB/DEEP", 30},
                                                           {"ARCHIVE", 50}};
    std::vector<std::string> mmd{"mmd"};
    for (const auto& [folder, count] : folders) mmd.push_back("C:/" + folder);
    filler.tool(mmd);

    // Every third file of each folder goes into the gaps, two to four
    // clusters each, one cluster at a time.
    std::size_t gapsNeeded = 0;
    for (const auto& [folder, count] : folders) gapsNeeded += static_cast<std::size_t>((count + 2) / 3) * 4;
    filler.makeGaps("C:/PADS", gapsNeeded, bpc);
    std::size_t total = 0;
    for (const auto& [folder, count] : folders) {
        std::vector<std::pair<std::string, std::size_t>> fragmented;
        for (int i = 0; i < count; i += 3)
            fragmented.emplace_back("FR" + std::to_string(i) + (i % 2 ? ".DAT" : ".TXT"),
                                    static_cast<std::size_t>(2 + i % 3) * bpc - static_cast<std::size_t>(i));
        filler.put("C:/" + folder, fragmented);
        total += fragmented.size();
    }
    for (const auto& [folder, count] : folders) {
        std::vector<std::pair<std::string, std::size_t>> plain;
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 0) continue;
            plain.emplace_back("F" + std::to_string(i) + (i % 2 ? ".DAT" : ".TXT"),
                               static_cast<std::size_t>(i * 397 % (6 * bpc)));
        }
        filler.put("C:/" + folder, plain);
        total += plain.size();
    }
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the drive could not be filled";
    ASSERT_GE(total, 300u);
    ASSERT_GE(FatImage(image).fragmentedFiles() * 3, total);

    const std::vector<QuenzRun> runs{
        {"C:/", "C:\\DOCS\\*.*", "DOCS", ""},
        {"C:/WORK/SUB", "..\\*.TXT", "WORK", ".TXT"},
        {"C:/", "C:\\DOCS\\OLD", "DOCS/OLD", ""},
    };
    for (const QuenzRun& run : runs) {
        runAndCheck(env, filler, image, run);
        for (const std::string& path : filesIn(filler, run.erasedDirectory, run.erasedSuffix)) filler.forget(path);
    }
}

// ---- The table when the walk gives up -----------------------------------------------------

// The walk gives up before anything is recorded: the table is closed as it
// was and read-only again, so that a later ERASE of every file in the root
// leaves it, and with it every chain recorded before.
TEST(RecordingPassAbandoned, TableStaysReadOnlyAndSurvivesALaterErase) {
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    filler.tool({"mmd", "A:/DOCS"});
    filler.put("A:/DOCS", {{"A.TXT", 2000}});
    filler.put("A:", {{"ROOT.TXT", 1500}});
    runAndCheck(env, filler, image, {"A:/", "\\DOCS\\A.TXT", "DOCS", ""});
    filler.forget("DOCS/A.TXT");

    const FatImage before(image);
    const vorn_test::ProcessResult abandoned = recovery_check::runQuenz(env, {"\\NOSUCH\\*.*"});
    EXPECT_EQ(abandoned.exitCode, 1) << abandoned.out << abandoned.err;
    EXPECT_TRUE(recovery_check::checkPromise(before, FatImage(image)).erased.empty());
    EXPECT_TRUE(vorn_test::sameBytes(FatImage(image).bytes(), before.bytes()))
        << "a run that gave up changed the drive";

    const vorn_test::ProcessResult erase =
        env.run({vorn_test::programPath("command.com").string(), "/c", "erase A:\\*.*"}, "Y\n");
    const FatImage after(image);
    EXPECT_FALSE(after.file("ROOT.TXT").has_value()) << erase.out;
    const std::optional<recovery_check::Entry> table = after.file("VORNFILE.TAB");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(after.contentOf(*table), before.table());
    recovery_check::expectClean(image);
}

// ---- Long paths -------------------------------------------------------------------------------

struct LongPathCase {
    const char* name;
    int depth;  // of the current directory, in components of 8 characters
    bool fits;  // joined with SUBDIR00\ it stays within 259 characters
};

void PrintTo(const LongPathCase& c, std::ostream* out) { *out << c.name; }

class RecordingPassLongPath : public ::testing::TestWithParam<LongPathCase> {};

// A relative path joined to a deep current directory: followed while the
// joined path fits its 259 characters, handed to ERASE as it stands when it
// does not (and the table is left as it was, read-only).
TEST_P(RecordingPassLongPath, JoinedPathFollowedOnlyWhenItFits) {
    const LongPathCase& c = GetParam();
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    std::string current = "A:";
    std::vector<std::string> mmd{"mmd"};
    for (int i = 0; i < c.depth; ++i) {
        current += "/LEVEL0" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        mmd.push_back(current);
    }
    mmd.push_back(current + "/SUBDIR00");
    filler.tool(mmd);
    filler.put(current + "/SUBDIR00", {{"DEEP.TXT", 1400}});
    filler.put("A:", {{"ROOT.TXT", 10}});
    runAndCheck(env, filler, image, {"A:/", "ROOT.TXT", "", "ROOT.TXT"});  // gives the drive its table
    filler.forget("ROOT.TXT");
    const std::size_t joined = current.size() - 3 + 1 + std::string("SUBDIR00\\").size();
    ASSERT_EQ(joined <= 259, c.fits) << joined;

    if (c.fits) {
        const std::string directory = current.substr(3) + "/SUBDIR00";
        runAndCheck(env, filler, image, {current, "SUBDIR00\\*.*", directory, ""});
        return;
    }
    env.setCurrentDirectory(current);
    const FatImage before(image);
    const vorn_test::ProcessResult result = recovery_check::runQuenz(env, {"SUBDIR00\\*.*"});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    const FatImage after(image);
    const std::optional<recovery_check::Entry> table = after.file("VORNFILE.TAB");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->attributes(), 0x01);
    EXPECT_EQ(after.contentOf(*table), before.table());
    recovery_check::expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingPassLongPath,
                         ::testing::Values(LongPathCase{"Fits", 27, true}, LongPathCase{"TooLong", 28, false}),
                         [](const ::testing::TestParamInfo<LongPathCase>& row) { return std::string(row.param.name); });

// ---- Failures with the table file --------------------------------------------------------------

// A diskette with a table (built by a first run) and a file to erase, made
// once and served from memory, so that the drive can refuse what a test
// wants refused; quenz then runs on it in this process. COMSPEC names a
// script that leaves a mark, to tell whether ERASE ran.
class TableTrouble {
public:
    TableTrouble() {
        const fs::path image = vorn_test::sharedImage(
            env_, "recording-pass-table-trouble", "a.img", {"-F", "12"}, 1440, [](TestEnvironment& maker) {
                maker.setCurrentDirectory("A:/");
                Filler(maker).put("A:", {{"X.TXT", 3000}});
                const vorn_test::ProcessResult first = recovery_check::runQuenz(maker, {"NOTHERE.TXT"});
                // ERASE: "File not found"
                EXPECT_EQ(first.exitCode, 1) << first.out << first.err;
            });
        env_.addDrive('A', image);
        env_.setCurrentDirectory("A:/");
        bytes_ = vorn_test::readBytes(image);
        const FatImage now(bytes_);
        const std::optional<recovery_check::Entry> table = now.file("VORNFILE.TAB");
        EXPECT_TRUE(table.has_value());
        if (table) tableOffset_ = now.layout().clusterOffset(table->start());

        const fs::path script = env_.path("interpreter.sh");
        vorn_test::writeBytes(script, toBytes("#!/bin/sh\ntouch '" + mark().string() + "'\n"));
        fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
        setenv("COMSPEC", script.c_str(), 1);  // put back by the environment's end
    }

    // The drive from memory; `prepare` may make it refuse things.
    dos::MemoryDevice& serve() {
        EXPECT_EQ(dos::startDos(), std::nullopt);
        auto device = std::make_unique<dos::MemoryDevice>(bytes_);
        dos::MemoryDevice& served = *device;
        dos::installDriveDevice(*dos::Drive::fromLetter('A'), std::move(device));
        return served;
    }

    std::uint64_t tableOffset() const { return tableOffset_; }
    fs::path mark() const { return env_.path("erase-ran"); }

private:
    static Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

    TestEnvironment env_;
    Bytes bytes_;
    std::uint64_t tableOffset_ = 0;
};

// The run, which must stop before the erase to protect the table; what it
// printed.
std::string runStoppingToProtect() {
    const quenz_test::RunOutcome run = quenz_test::runQuenzHere({"X.TXT"});
    EXPECT_EQ(run.end, quenz::RunEnd::tableProtected) << run.out;
    EXPECT_EQ(run.exitCode, 3) << run.out;
    return run.out;
}

TEST(RecordingPassFailure, ReadOnlyDriveEndsTheRunBeforeTheErase) {
    TableTrouble trouble;
    dos::MemoryDevice& device = trouble.serve();
    const Bytes before = device.bytes();
    device.setReadOnly(true);
    const std::string said = runStoppingToProtect();
    const std::string dosLines = "Error in set file attribute function.\nNothing was erased.\n";
    EXPECT_EQ(said.substr(0, dosLines.size()), dosLines) << said;
    // On standard error, once: the drive may only be read, and how to
    // recover from it all the same.
    const std::string advice = said.substr(std::min(said.size(), dosLines.size()));
    EXPECT_EQ(advice.find(dos::programName() + ": drive A: is "), 0u) << said;
    EXPECT_NE(advice.find("for reading only"), std::string::npos) << said;
    EXPECT_NE(advice.find("/TO:"), std::string::npos) << said;
    EXPECT_EQ(advice.find('\n'), advice.size() - 1) << said;
    EXPECT_FALSE(fs::exists(trouble.mark()));
    EXPECT_TRUE(device.bytes() == before);
}

TEST(RecordingPassFailure, UnreadableTableEndsTheRunBeforeTheErase) {
    TableTrouble trouble;
    dos::MemoryDevice& device = trouble.serve();
    const Bytes before = device.bytes();
    device.failReads(trouble.tableOffset(), trouble.tableOffset() + 1);
    EXPECT_EQ(runStoppingToProtect(), "9k error in read\nNothing was erased.\n");
    EXPECT_FALSE(fs::exists(trouble.mark()));
    const FatImage after(device.bytes());
    EXPECT_EQ(after.table(), FatImage(before).table());
    EXPECT_EQ(after.file("VORNFILE.TAB")->attributes(), 0x01);
}

// The table's window waits in the run's memory until the table is closed:
// a device that refuses it there fails the close, which ends the run before
// the erase with the table as it was.
TEST(RecordingPassFailure, TableRefusedAtTheCloseEndsTheRunBeforeTheErase) {
    TableTrouble trouble;
    dos::MemoryDevice& device = trouble.serve();
    const Bytes before = device.bytes();
    device.failWrites(trouble.tableOffset(), trouble.tableOffset() + 1);
    EXPECT_EQ(runStoppingToProtect(),
              "9k Error closing file.\nThe Vorn File Table could not be put back as it was.\nNothing was erased.\n");
    EXPECT_FALSE(fs::exists(trouble.mark()));
    const FatImage after(device.bytes());
    EXPECT_EQ(after.table(), FatImage(before).table());
    EXPECT_EQ(after.file("VORNFILE.TAB")->attributes(), 0x01);
    EXPECT_TRUE(after.file("X.TXT").has_value());
}

// For contrast: the same run on a drive that refuses nothing goes on to the
// erase, with the chain in the table and the table read-only again.
TEST(RecordingPassFailure, NothingRefusedTheRunGoesOn) {
    TableTrouble trouble;
    dos::MemoryDevice& device = trouble.serve();
    const quenz_test::RunOutcome run = quenz_test::runQuenzHere({"X.TXT"});
    EXPECT_EQ(run.end, quenz::RunEnd::finished) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::exists(trouble.mark())) << "ERASE did not run";
    const FatImage after(device.bytes());
    const std::optional<recovery_check::Entry> table = after.file("VORNFILE.TAB");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->attributes(), 0x01);
    const std::optional<recovery_check::Entry> x = after.file("X.TXT");
    ASSERT_TRUE(x.has_value());
    const Bytes recorded = after.contentOf(*table);
    const std::vector<std::uint32_t> chain = after.chain(x->start());
    EXPECT_EQ(chain.size(), 6u);
    for (std::uint32_t k : chain)
        EXPECT_EQ(recovery_check::linkIn(recorded.data(), k, true), after.link(k)) << "cluster " << k;
}

}  // namespace
