// SPDX-License-Identifier: MIT
// ulmek, the table remover, run as build/bin/ulmek against mkfs.fat images:
// its banner, help test, drive check, messages and exit codes, and that it
// deletes the table whatever its attributes and nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/image_bytes.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"
#include "tests/support/world_cache.h"

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// Heads the expected output of each test here but the last, in which the configuration cannot be
// read and standard output stays empty.
const std::string banner = "\nVorn Erase ULMEK Version 1.60\nWritten by the Vorn Erase authors.\n\n";
// Follows the banner once the arguments are accepted, even when no table is found or the drive
// proves unusable; the refusals end without it.
const std::string erasing = "Erasing the Vorn File Table...\n\n";
const std::string tableContent(5000, '\x5A');  // several clusters on both drives

// The two images every TableWorld starts from: built once
// (tests/support/world_cache.h), then copied into each test's folder.
std::shared_ptr<const vorn_test::WorldBytes> tableImages() {
    // This function runs only when the cache has no world for this key and build. A change to what
    // it builds needs no new key, because the rebuilt test program changes the fingerprint in the
    // file's name.
    return vorn_test::cachedWorld("ulmek-table-drives", []() -> std::optional<vorn_test::WorldBlobs> {
        vorn_test::TestEnvironment env;
        const fs::path a = env.makeImage("a.img", {"-F", "12"}, 1440);
        const fs::path c = env.makeImage("c.img", {"-F", "16"}, 16384);
        env.addDrive('A', a);
        env.addDrive('C', c);
        for (const char drive : {'A', 'C'}) {
            const std::string root = std::string(1, drive) + ":/";
            env.putFile(root + "OTHER.TXT", "other");
            env.putFile(root + "VORNFILE.TAB", tableContent);
            env.setAttributes(root + "VORNFILE.TAB", "+r -a");
        }
        // A helper may record a failure without throwing. Returning nothing then keeps a half-made
        // pair of drives out of the cache and makes the TableWorld constructor throw.
        if (::testing::Test::HasFailure()) return std::nullopt;
        return vorn_test::WorldBlobs{{"a.img", vorn_test::readBytes(a)}, {"c.img", vorn_test::readBytes(c)}};
    });
}

// Drives A: (FAT12 diskette) and C: (FAT16), each with a read-only table, as
// quenz leaves it, and one other file.
class TableWorld {
public:
    explicit TableWorld(char startingDrive) {
        const std::shared_ptr<const vorn_test::WorldBytes> world = tableImages();
        // googletest reports an exception that leaves a test body as a failure of that test, so no
        // case goes on without its drives.
        if (!world) throw std::runtime_error("the drives could not be built");
        images_[0] = env_.path("a.img");
        images_[1] = env_.path("c.img");
        // The cached bytes are shared and read-only, so ulmek works on copies in this test's own
        // folder, and what it deletes there never reaches another case.
        vorn_test::writeImageCopy(images_[0], world->at("a.img"));
        vorn_test::writeImageCopy(images_[1], world->at("c.img"));
        env_.addDrive('A', images_[0]);
        env_.addDrive('C', images_[1]);
        // The drive of the current directory is the one ulmek takes when it is given no argument;
        // 'C' makes this "C:/".
        env_.setCurrentDirectory(std::string(1, startingDrive) + ":/");
    }

    vorn_test::TestEnvironment& env() { return env_; }
    // Any letter other than 'A' gives the image of C:, so callers must pass 'A' or 'C'.
    const fs::path& image(char drive) const { return images_[drive == 'A' ? 0 : 1]; }

    // The prefix goes in front of the program's path, which lets another program start ulmek:
    // {"setpriv", ..., "--"} with {"a:"} runs setpriv, which in turn runs ulmek a:.
    vorn_test::ProcessResult ulmek(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back(vorn_test::programPath("ulmek").string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return env_.run(argv);
    }

private:
    vorn_test::TestEnvironment env_;
    // Index 0 is drive A:, index 1 is drive C:, as image() expects.
    fs::path images_[2];
};

// ---- Ends without touching any table -------------------------------------------

struct RefusalCase {
    const char* name;
    char startingDrive;
    std::vector<std::string> arguments;
    std::string output;  // after the banner
    int exitCode;
    std::string advice = "";  // what standard error begins with, "" for nothing at all
};

class UlmekLeavesTables : public ::testing::TestWithParam<RefusalCase> {};

// Runs ulmek with arguments that must end it early, then holds output, exit code and both complete
// images against what is expected. Comparing whole images also catches a changed attribute or
// table entry that a directory listing would not show.
TEST_P(UlmekLeavesTables, AnswersAndEnds) {
    const RefusalCase& c = GetParam();
    TableWorld world(c.startingDrive);
    // Taken after the constructor has finished its set-up and before the run, so that a difference
    // can only come from ulmek.
    const vorn_test::ImageBytes beforeA = vorn_test::ImageBytes::read(world.image('A'));
    const vorn_test::ImageBytes beforeC = vorn_test::ImageBytes::read(world.image('C'));

    const vorn_test::ProcessResult result = world.ulmek(c.arguments);

    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, banner + c.output);
    if (c.advice.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        // One line, once.
        EXPECT_EQ(result.err.substr(0, c.advice.size()), c.advice) << result.err;
        // The first line break must be the last character. With empty output both sides would be
        // the same value, npos, so it is the check above that catches a missing line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.image('A')), beforeA));
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.image('C')), beforeC));
}

const std::string help = "Deletes a read-only Vorn File Table.  VORNFILE.TAB\n\nULMEK [drive:]\n";
// The argument is repeated in upper case behind this text, so "foo.tab" is answered with
// "FOO.TAB". The message about too many parameters keeps the case as typed: "c:" stays "c:".
const std::string badFormat = "Parameter format not correct - ";
const std::string driveOnly = "ulmek: give nothing but a drive, such as A:, to remove that drive's VORNFILE.TAB.\n";
// Only the start of a line, unlike driveOnly, which is a complete one. The cases add the drive in
// upper case, "Z:" for the argument "z:", and leave what follows it open.
const std::string undescribed = "ulmek: no mtools configuration file describes drive ";

// The cases also fix the order of the checks. The number of arguments comes first: "/?" with "c:"
// is refused, not answered with the help, and the message names the second argument, even when
// there are three. The help comes before the drive's format: "a:?" and "c:\any\helpful.txt" get
// the help, although "A:junk" is refused. "\?" is no request for help.
INSTANTIATE_TEST_SUITE_P(
    Cases, UlmekLeavesTables,
    ::testing::Values(
        RefusalCase{"HelpSlashQuestion", 'A', {"/?"}, help, 0}, RefusalCase{"HelpQuestion", 'A', {"?"}, help, 0},
        RefusalCase{"HelpQuestionBehindDrive", 'C', {"a:?"}, help, 0}, RefusalCase{"HelpWord", 'A', {"HELP"}, help, 0},
        RefusalCase{"HelpLowerCase", 'A', {"help"}, help, 0}, RefusalCase{"HelpPrefix", 'A', {"HELPME"}, help, 0},
        RefusalCase{"HelpBehindDrive", 'A', {"C:HELP"}, help, 0},
        RefusalCase{"HelpBehindDirectory", 'A', {"c:\\any\\helpful.txt"}, help, 0},
        RefusalCase{"NoDrive", 'A', {"FOO"}, badFormat + "FOO\n", 1, driveOnly},
        RefusalCase{"NoDriveLowerCase", 'A', {"foo.tab"}, badFormat + "FOO.TAB\n", 1, driveOnly},
        RefusalCase{"DigitForDrive", 'A', {"1:"}, badFormat + "1:\n", 1, driveOnly},
        RefusalCase{"QuestionBehindBackslash", 'A', {"\\?"}, badFormat + "\\?\n", 1, driveOnly},
        RefusalCase{"TwoArguments", 'A', {"A:", "B:"}, "Too many parameters - B:\n", 1, driveOnly},
        RefusalCase{"TwoArgumentsFirstNotExamined", 'C', {"/?", "c:"}, "Too many parameters - c:\n", 1, driveOnly},
        RefusalCase{"ThreeArguments", 'A', {"x", "y", "z"}, "Too many parameters - y\n", 1, driveOnly},
        RefusalCase{"DriveBeyondTheLast", 'A', {"Q:"}, "Invalid drive specification\n", 1, undescribed + "Q:"},
        RefusalCase{"LowerCaseDriveBeyondTheLast", 'C', {"z:"}, "Invalid drive specification\n", 1, undescribed + "Z:"},
        // Anything behind the drive: refused, not ignored.
        RefusalCase{"RestOfArgument", 'A', {"C:\\ANY\\THING"}, badFormat + "C:\\ANY\\THING\n", 1, driveOnly},
        RefusalCase{"DirectoryBehindDrive", 'A', {"A:\\DOCS"}, badFormat + "A:\\DOCS\n", 1, driveOnly},
        RefusalCase{"NameBehindDrive", 'A', {"A:junk"}, badFormat + "A:JUNK\n", 1, driveOnly},
        RefusalCase{"FileBehindDrive", 'A', {"A:\\OLD\\O1.TXT"}, badFormat + "A:\\OLD\\O1.TXT\n", 1, driveOnly},
        RefusalCase{"RootBehindDrive", 'A', {"A:\\"}, badFormat + "A:\\\n", 1, driveOnly}),
    caseName<RefusalCase>);

// ---- Deleting the table ------------------------------------------------------------

struct RemovalCase {
    const char* name;
    char startingDrive;
    std::vector<std::string> arguments;
    // Given separately because the arguments may name no drive: with none and a start on C:, it is
    // the table of C: that goes.
    char drive;              // whose table goes
    std::string attributes;  // mattrib flags given to that table first
};

class UlmekRemovesTable : public ::testing::TestWithParam<RemovalCase> {};

// The drive that loses its table must change, so it is checked by its listing, the other file's
// content and fsck, while the drive not named must stay the same byte for byte.
TEST_P(UlmekRemovesTable, DeletesOnlyThatTable) {
    const RemovalCase& c = GetParam();
    TableWorld world(c.startingDrive);
    const std::string root = std::string(1, c.drive) + ":/";
    // The flags are changes on top of the "+r -a" that tableImages set: "-r +h" leaves the table
    // hidden only, and "-r -a" leaves it without attributes.
    world.env().setAttributes(root + "VORNFILE.TAB", c.attributes);
    const char otherDrive = c.drive == 'A' ? 'C' : 'A';
    // Read after the attributes are set and before ulmek runs. Drive C: is the other one when A:
    // loses its table, and A: when C: does.
    const vorn_test::ImageBytes otherBefore = vorn_test::ImageBytes::read(world.image(otherDrive));

    const vorn_test::ProcessResult result = world.ulmek(c.arguments);

    EXPECT_EQ(result.exitCode, 0);
    // The drive is shown in upper case even when it was typed as "c:", and also when it was not
    // typed at all.
    EXPECT_EQ(result.out, banner + erasing + c.drive + ":\\VORNFILE.TAB successfully erased.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(world.env().exists(root + "VORNFILE.TAB"));
    // The complete listing is compared, so a second file lost or a new one left behind fails the
    // case too.
    EXPECT_EQ(world.env().list(root), std::vector<std::string>{"OTHER.TXT"});
    EXPECT_EQ(world.env().readFile(root + "OTHER.TXT"), "other");
    // A directory entry removed without freeing its clusters would pass the checks above; fsck
    // finds such lost clusters and ends with another code than 0.
    const vorn_test::ProcessResult check = vorn_test::fsck(world.image(c.drive));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.image(otherDrive)), otherBefore));
}

// The first five cases vary how the drive is chosen, with the table read-only as usual. The last
// four name the current drive and vary the attributes, from a plain table to one with read-only,
// hidden, system and archive set together.
INSTANTIATE_TEST_SUITE_P(Cases, UlmekRemovesTable,
                         ::testing::Values(RemovalCase{"NoArgumentCurrentDrive", 'C', {}, 'C', "+r"},
                                           RemovalCase{"NoArgumentDriveA", 'A', {}, 'A', "+r"},
                                           RemovalCase{"LowerCaseDrive", 'A', {"c:"}, 'C', "+r"},
                                           RemovalCase{"CurrentDriveNamed", 'A', {"A:"}, 'A', "+r"},
                                           RemovalCase{"OtherDriveFromC", 'C', {"a:"}, 'A', "+r"},
                                           RemovalCase{"PlainTable", 'A', {"A:"}, 'A', "-r -a"},
                                           RemovalCase{"HiddenTable", 'A', {"A:"}, 'A', "-r +h"},
                                           RemovalCase{"SystemTable", 'A', {"A:"}, 'A', "-r +s"},
                                           RemovalCase{"ReadOnlyHiddenSystemTable", 'C', {"C:"}, 'C', "+r +h +s +a"}),
                         caseName<RemovalCase>);

// ---- No table to delete ------------------------------------------------------------

struct MissingCase {
    const char* name;
    // Where the name VORNFILE.TAB occurs on the drive: nowhere, as a file below the root in SUB,
    // or in the root as a directory. In none of these places is it a table that ulmek may delete.
    enum Layout { none, inSubdirectory, directoryOfThatName } layout;
    // Clearing the attributes of a directory named like the table gives it
    // the archive bit (its directory bit stays); nothing else may change.
    bool imageUnchanged;
};

class UlmekFindsNoTable : public ::testing::TestWithParam<MissingCase> {};

TEST_P(UlmekFindsNoTable, SaysSoAndChangesNothing) {
    const MissingCase& c = GetParam();
    vorn_test::TestEnvironment env;
    // The root holds OTHER.TXT even in the case named EmptyDrive, so the drive lacks a table but
    // not files.
    const fs::path image =
        vorn_test::sharedImage(env, "ulmek-finds-no-table", "a.img", {"-F", "12"}, 1440,
                               [](vorn_test::TestEnvironment& maker) { maker.putFile("A:/OTHER.TXT", "other"); });
    env.addDrive('A', image);
    // The layouts are made on this test's drive, after the image is registered as A:, because the
    // paths used here begin with that drive.
    switch (c.layout) {
        case MissingCase::none: break;
        case MissingCase::inSubdirectory:
            env.makeDirectory("A:/SUB");
            env.putFile("A:/SUB/VORNFILE.TAB", tableContent);
            break;
        case MissingCase::directoryOfThatName: env.makeDirectory("A:/VORNFILE.TAB"); break;
    }
    const std::vector<std::string> rootBefore = env.list("A:/");
    // Taken after the layout is in place, so that the files and directories made above do not
    // count as changes.
    const vorn_test::ImageBytes before = vorn_test::ImageBytes::read(image);

    const vorn_test::ProcessResult result = env.run({vorn_test::programPath("ulmek").string(), "A:"});

    // A drive without a table is no error: the exit code is 0, as after a successful removal, and
    // only the text tells the two apart.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, banner + erasing + "There is no Vorn File Table to erase.\n");
    if (c.imageUnchanged) {
        EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(image), before));
    }
    // Checked in each layout, as it is the check on the root that remains when the image may
    // differ.
    EXPECT_EQ(env.list("A:/"), rootBefore);
    if (c.layout == MissingCase::inSubdirectory) {
        EXPECT_EQ(env.readFile("A:/SUB/VORNFILE.TAB"), tableContent);
    }
    if (c.layout == MissingCase::directoryOfThatName) {
        EXPECT_EQ(env.list("A:/VORNFILE.TAB"), std::vector<std::string>{});  // still an empty directory
    }
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, UlmekFindsNoTable,
                         ::testing::Values(MissingCase{"EmptyDrive", MissingCase::none, true},
                                           MissingCase{"OnlyInSubdirectory", MissingCase::inSubdirectory, true},
                                           MissingCase{"DirectoryOfThatName", MissingCase::directoryOfThatName, false}),
                         caseName<MissingCase>);

// ---- A table that cannot be deleted ------------------------------------------------

// The stand-in opens an image it may not write read-only, as a
// write-protected disk: the table is found but its delete is refused.
// Clearing the write bits keeps only an unprivileged process out, so as root
// ulmek runs under setpriv with every capability dropped.
TEST(UlmekWriteProtected, ReportsTheTableNotErased) {
    TableWorld world('C');
    const fs::path image = world.image('A');
    // Replacing the mode leaves read permission alone, for the owner too, so that ulmek can still
    // read the drive and find the table.
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        // Without setpriv a process of root would write to the image despite its mode and erase
        // the table, so the test is skipped instead of failing for a reason that is not ulmek's.
        if (world.env().run({"setpriv", "--version"}).exitCode != 0)
            GTEST_SKIP() << "setpriv is needed to drop root's rights";
        // A program started as root gains its capabilities from the bounding and inheritable sets,
        // so both are emptied. The "--" ends setpriv's own options, and the path of ulmek comes
        // next.
        prefix = {"setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"};
    }
    const vorn_test::ImageBytes before = vorn_test::ImageBytes::read(image);

    const vorn_test::ProcessResult result = world.ulmek({"a:"}, prefix);

    // A table that was found but not deleted gives 1, a drive without a table gives 0, and an
    // unusable drive gives 2.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out, banner + erasing + "A:\\VORNFILE.TAB could not be erased.\n");
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(image), before));
    EXPECT_TRUE(world.env().exists("A:/VORNFILE.TAB"));
}

// ---- A drive that cannot be used -------------------------------------------------

// The image is missing, or holds no FAT volume: ulmek says so and ends with
// exit code 2, and the other drive's table stays.
TEST(UlmekUnusableDrive, SaysSoAndEndsWithTwo) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing image" : "image of zeros");
        // A new world for each pass, since the first one removes the image of A:. The start on C:
        // makes that drive the current one, whose table must survive although A: fails.
        TableWorld world('C');
        if (missing)
            fs::remove(world.image('A'));
        else
            vorn_test::writeBytes(world.image('A'), std::vector<std::uint8_t>(1440 * 1024, 0));
        const vorn_test::ImageBytes otherBefore = vorn_test::ImageBytes::read(world.image('C'));

        const vorn_test::ProcessResult result = world.ulmek({"A:"});

        EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
        EXPECT_EQ(result.out,
                  banner + erasing + "Drive A: holds no FAT volume that can be read; nothing was erased.\n");
        EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.image('C')), otherBefore));
    }
}

// ---- A drive table that cannot be read ------------------------------------------

TEST(UlmekStart, UnreadableConfigurationStopsBeforeAnything) {
    TableWorld world('A');
    world.env().writeMtoolsrc("drive a: file=\"" + world.image('A').string() + "\n");  // the quote never closes
    const vorn_test::ImageBytes before = vorn_test::ImageBytes::read(world.image('A'));

    const vorn_test::ProcessResult result = world.ulmek({"A:"});

    EXPECT_EQ(result.exitCode, 1);
    // Not even the banner appears, which shows that the configuration is read before anything is
    // printed.
    EXPECT_EQ(result.out, "");
    // rfind with position 0 finds the text only at the very start, so 0 means that the message
    // begins with the path of the configuration and the number of the faulty line, 1.
    EXPECT_EQ(result.err.rfind("ulmek: " + world.env().path("mtoolsrc").string() + ":1: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line expected: " << result.err;
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.image('A')), before));
}

}  // namespace
