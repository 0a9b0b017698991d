// SPDX-License-Identifier: MIT
// Another program writes the volume while one of ours waits at a question
// (mtools takes no lock on an image, so nothing keeps it out): quenz /P at
// ERASE's question for each file, quenz at "Are you sure", unquenz at its
// question. Afterwards whatever the other program wrote is whole, no file
// is erased without its chain in the table, and fsck.fat finds the volume
// clean. An image cut short meanwhile is a change too: nothing is written,
// so nothing grows it back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/interactive_run.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::FatImage;
using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

const std::string changed = "Drive A: was changed by another program during the run; nothing was erased.\n";

enum class Waiter { quenzEachFile, quenzAllFiles, unquenzAsking };
enum class Other { addFile, deleteFile, makeDirectory, cutShort };

struct OtherWriterCase {
    std::string name;
    Waiter waiter;
    Other other;
    // A FAT32 volume, whose FAT the run reads only where it looks.
    bool fat32 = false;
};

class OtherWriter : public ::testing::TestWithParam<OtherWriterCase> {};

TEST_P(OtherWriter, LosesNothingOfWhatTheOtherProgramWrote) {
    const OtherWriterCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image =
        c.fat32 ? env.makeImage("a.img", {"-F", "32"}, 66000) : env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    env.putFile("A:/ONE.TXT", std::string(1500, '1'));
    env.putFile("A:/TWO.TXT", std::string(700, '2'));
    env.putFile("A:/KEEP.DAT", std::string(900, 'k'));
    const std::string quenz = vorn_test::programPath("quenz").string();
    if (c.waiter == Waiter::unquenzAsking) {
        const vorn_test::ProcessResult erased = recovery_check::runQuenz(env, {"A:\\*.TXT"});
        ASSERT_EQ(erased.exitCode, 0) << erased.out;
    }
    const FatImage before(image);

    std::vector<std::string> argv;
    std::string question;
    switch (c.waiter) {
        case Waiter::quenzEachFile: argv = {quenz, "A:\\*.TXT", "/P"}, question = "Delete (Y/N)?"; break;
        case Waiter::quenzAllFiles: argv = {quenz, "A:\\*.*"}, question = "Are you sure (Y/N)?"; break;
        case Waiter::unquenzAsking:
            argv = {vorn_test::programPath("unquenz").string(), "A:\\*.TXT"}, question = "Recover it (Y/N)?";
            break;
    }
    vorn_test::InteractiveRun run(env.dir(), argv);
    ASSERT_TRUE(run.waitFor(question)) << run.finish().out;

    const std::string added(3000, 'n');
    const std::uintmax_t cutSize = fs::file_size(image) - 512;
    switch (c.other) {
        case Other::addFile: env.putFile("A:/NEW.BIN", added); break;
        case Other::deleteFile: ASSERT_EQ(env.run({"mdel", "A:/KEEP.DAT"}).exitCode, 0); break;
        case Other::makeDirectory: env.makeDirectory("A:/FRESH"); break;
        case Other::cutShort: fs::resize_file(image, cutSize); break;
    }
    // Every question of the run answered yes; unquenz's first character X.
    run.type(c.waiter == Waiter::unquenzAsking ? "yXyX" : "yyy");
    const vorn_test::ProcessResult result = run.finish();

    // What the other program wrote stands.
    switch (c.other) {
        case Other::addFile: EXPECT_EQ(env.readFile("A:/NEW.BIN"), added) << result.out; break;
        case Other::deleteFile: EXPECT_FALSE(env.exists("A:/KEEP.DAT")) << result.out; break;
        case Other::makeDirectory: EXPECT_TRUE(env.exists("A:/FRESH")) << result.out; break;
        case Other::cutShort: EXPECT_EQ(fs::file_size(image), cutSize) << result.out; break;
    }
    if (c.other != Other::cutShort) recovery_check::expectClean(image);
    if (c.waiter != Waiter::unquenzAsking) {
        // The erase wrote nothing over the other program's change.
        EXPECT_EQ(result.exitCode, 2) << result.out;
        EXPECT_NE(result.out.find(changed), std::string::npos) << result.out;
        const FatImage after(image);
        for (const recovery_check::Entry& f : before.files()) {
            if (f.path != "KEEP.DAT") {
                EXPECT_TRUE(after.file(f.path).has_value()) << f.path << " was erased";
            }
        }
    } else if (c.other == Other::cutShort) {
        // unquenz reads the drive afresh after the answer, as it stands
        // now: the file comes back in what is left of the image.
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(env.readFile("A:/XNE.TXT"), std::string(1500, '1')) << result.out;
    } else if (c.other == Other::addFile) {
        // The new file took the erased files' clusters: they cannot come
        // back over it.
        EXPECT_NE(result.out.find("is in use by a file now"), std::string::npos) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherWriter,
    ::testing::Values(OtherWriterCase{"QuenzEachFileAndAFileAdded", Waiter::quenzEachFile, Other::addFile},
                      OtherWriterCase{"QuenzEachFileAndADirectoryMade", Waiter::quenzEachFile, Other::makeDirectory},
                      OtherWriterCase{"QuenzAllFilesAndAFileAdded", Waiter::quenzAllFiles, Other::addFile},
                      OtherWriterCase{"QuenzAllFilesAndAFileDeleted", Waiter::quenzAllFiles, Other::deleteFile},
                      OtherWriterCase{"QuenzAllFilesAndADirectoryMade", Waiter::quenzAllFiles, Other::makeDirectory},
                      OtherWriterCase{"QuenzEachFileAndTheImageCutShort", Waiter::quenzEachFile, Other::cutShort},
                      OtherWriterCase{"QuenzAllFilesAndTheImageCutShort", Waiter::quenzAllFiles, Other::cutShort},
                      OtherWriterCase{"QuenzEachFileAndAFileAddedFat32", Waiter::quenzEachFile, Other::addFile, true},
                      OtherWriterCase{"QuenzAllFilesAndAFileDeletedFat32", Waiter::quenzAllFiles, Other::deleteFile,
                                      true},
                      OtherWriterCase{"UnquenzAndAFileAdded", Waiter::unquenzAsking, Other::addFile},
                      OtherWriterCase{"UnquenzAndADirectoryMade", Waiter::unquenzAsking, Other::makeDirectory},
                      OtherWriterCase{"UnquenzAndTheImageCutShort", Waiter::unquenzAsking, Other::cutShort}),
    caseName<OtherWriterCase>);

}  // namespace
