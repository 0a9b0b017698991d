// SPDX-License-Identifier: MIT
// unquenz /ALL over a directory of some hundred erased files: the program,
// whose session holds the drive, writes many restores behind one barrier;
// run in this process without a session it restores file after file,
// reading the directory and the FAT again for each. Both must print the
// same and leave the same image, every file back byte for byte and the
// volume clean; /TO: copies every file byte for byte and changes nothing.
// The files: names that differ only in the lost first character (and one
// whose first choice is taken by a live file), long names, empty files,
// fragmented files and one large file, among files that stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/services.h"
#include "tests/support/case_names.h"
#include "tests/support/image_bytes.h"
#include "tests/support/in_process_run.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"
#include "unquenz/recovery_run.h"
#include "unquenz/recovery_state.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::FatImage;
using recovery_check::Filler;
using vorn_test::caseName;
using vorn_test::ProcessResult;
using vorn_test::rows_by_name::PrintTo;

struct ManyCase {
    std::string name;
    std::vector<std::string> mkfs;
    std::uint64_t sizeKiB;
    int files;              // plain files named Annn.TXT (every tenth also as Bnnn.TXT)
    std::size_t largeSize;  // BIG.TXT
    std::uint32_t bytesPerCluster;
};

class ManyFilesRestore : public ::testing::TestWithParam<ManyCase> {};

std::string threeDigits(int i) {
    std::string s = std::to_string(i);
    return std::string(3 - s.size(), '0') + s;
}

// The contents of `files`, sorted: what came back, whatever names it got.
std::vector<Bytes> sortedContents(std::vector<Bytes> files) {
    std::sort(files.begin(), files.end());
    return files;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_P(ManyFilesRestore, BatchedAsOneByOneEveryFileBack) {
    const ManyCase& c = GetParam();
    vorn_test::TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", c.mkfs, c.sizeKiB);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    env.makeDirectory("A:/MANY");
    std::vector<std::pair<std::string, std::size_t>> files;
    for (int i = 0; i < c.files; ++i) {
        files.emplace_back("A" + threeDigits(i) + ".TXT", i % 9 == 0 ? 0 : std::size_t(i) * 37 % 2900 + 1);
        if (i % 10 == 0) files.emplace_back("B" + threeDigits(i) + ".TXT", std::size_t(i) * 53 % 1900 + 1);
        if (i % 25 == 0) files.emplace_back("KEEP" + threeDigits(i) + ".KEP", 300);
    }
    filler.put("A:/MANY", {files.begin(), files.begin() + static_cast<std::ptrdiff_t>(files.size() / 2)});
    // One-cluster gaps, filled by the next files: those of more than one
    // cluster come back from pieces.
    filler.makeGaps("A:/PADS", 30, c.bytesPerCluster);
    filler.put("A:/MANY", {files.begin() + static_cast<std::ptrdiff_t>(files.size() / 2), files.end()});
    filler.put("A:/MANY", {{"BIG.TXT", c.largeSize}, {"#005.TXT", 10}});
    std::vector<std::string> longNamed{"mcopy", "-m", "-o", "-D", "o"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "Long name number " + std::to_string(i) + ".txt";
        vorn_test::writeBytes(env.path(name), recovery_check::contentFor(name, 700 + 300 * std::size_t(i)));
        longNamed.push_back(env.path(name).string());
    }
    longNamed.push_back("A:/MANY/");
    ASSERT_EQ(env.run(longNamed, "", {"-MTOOLS_NO_VFAT"}).exitCode, 0);

    const FatImage before(image);
    std::vector<Bytes> originals;
    for (const recovery_check::Entry& f : before.files())
        if (f.path.starts_with("MANY/") && f.path.ends_with(".TXT") && f.path != "MANY/#005.TXT")
            originals.push_back(before.contentOf(f));
    originals = sortedContents(originals);
    // #005.TXT stays: A005.TXT cannot come back under its first choice.
    for (const std::string pattern : {"A*.TXT", "B*.TXT", "L*.TXT"})
        ASSERT_EQ(recovery_check::runQuenz(env, {"A:\\MANY\\" + pattern}).exitCode, 0) << pattern;
    const Bytes erasedImage = vorn_test::readBytes(image);

    // The program: one barrier for many files.
    const ProcessResult batched = env.run({vorn_test::programPath("unquenz").string(), "A:\\MANY", "/ALL"});
    const Bytes batchedImage = vorn_test::readBytes(image);
    EXPECT_EQ(batched.exitCode, 0) << batched.out;
    EXPECT_EQ(countOf(batched.out, " recovered.\n"), originals.size()) << batched.out;
    EXPECT_NE(batched.out.find("$005.TXT recovered.\n"), std::string::npos) << batched.out;
    recovery_check::expectClean(image);

    // File after file, without a session.
    vorn_test::writeBytes(image, erasedImage);
    ASSERT_EQ(dos::startDos(), std::nullopt);
    int oneByOneCode = -1;
    std::string oneByOne;
    {
        auto state = std::make_unique<unquenz::RecoveryState>();
        vorn_test::StdoutCapture out;
        oneByOneCode = unquenz::runUnquenz(*state, {"A:\\MANY", "/ALL"});
        oneByOne = out.take();
    }
    dos::startDos();  // lets go of the drive
    EXPECT_EQ(oneByOneCode, batched.exitCode);
    EXPECT_EQ(oneByOne, batched.out);
    EXPECT_TRUE(vorn_test::readBytes(image) == batchedImage) << "the two restores left different images";

    const FatImage after(batchedImage);
    const std::vector<recovery_check::Entry> live = FatImage(erasedImage).files();
    std::vector<Bytes> back;
    for (const recovery_check::Entry& f : after.files()) {
        const bool wasLive =
            std::any_of(live.begin(), live.end(), [&](const recovery_check::Entry& g) { return g.offset == f.offset; });
        if (f.path.starts_with("MANY/") && !wasLive) back.push_back(after.contentOf(f));
    }
    EXPECT_TRUE(sortedContents(back) == originals) << back.size() << " of " << originals.size() << " back";

    // Copies: byte for byte, the image untouched.
    vorn_test::writeBytes(image, erasedImage);
    const fs::path folder = env.path("copies");
    fs::create_directory(folder);
    const ProcessResult copied =
        env.run({vorn_test::programPath("unquenz").string(), "A:\\MANY", "/ALL", "/TO:" + folder.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out;
    std::vector<Bytes> copies;
    for (const auto& e : fs::directory_iterator(folder)) copies.push_back(vorn_test::readBytes(e.path()));
    EXPECT_TRUE(sortedContents(copies) == originals) << copies.size() << " of " << originals.size() << " copied";
    EXPECT_TRUE(fs::exists(folder / "Long name number 7.txt"));
    EXPECT_TRUE(vorn_test::readBytes(image) == erasedImage);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ManyFilesRestore,
                         ::testing::Values(ManyCase{"Fat12", {"-F", "12"}, 1440, 220, 150 * 1024, 512},
                                           ManyCase{"Fat16", {"-F", "16", "-s", "4"}, 32768, 450, 700 * 1024, 2048}),
                         caseName<ManyCase>);

}  // namespace
