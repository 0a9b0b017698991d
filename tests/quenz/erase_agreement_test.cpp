// SPDX-License-Identifier: MIT
// quenz and ERASE agree on arguments that the two could read differently:
// whatever ERASE deletes was recorded first, and what quenz cannot follow,
// ERASE does not delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"
#include "tests/support/world_cache.h"

namespace {

using recovery_check::Bytes;
using recovery_check::FatImage;
using recovery_check::Filler;
namespace fs = std::filesystem;

struct AgreementCase {
    const char* name;
    std::string currentDirectory;  // MCWD line
    std::vector<std::string> arguments;
    std::vector<std::string> erased;  // paths ERASE deletes, sorted
    int exitCode = -1;                // when not -1: quenz's exit code
};

// A first character E5h as typed, and the paths of the file and directory
// whose names begin with it (05h on the disk).
const std::string e5 = "\xE5";
const std::string e5Dir = "P72ZSNQ/\x05SUB/";
const std::string e5File = "P72ZSNQ/I3H/\x05H8XKZF";

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

class QuenzEraseAgreement : public ::testing::TestWithParam<AgreementCase> {};

// mtools cannot write names that begin with E5h: the file P72ZSNQ/I3H/AH8XKZF
// and the directory P72ZSNQ/ASUB are made under stand-in names, then their
// first byte becomes 05h on the disk, as FAT stores an E5h there.
void putE5Names(const fs::path& image) {
    std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    const FatImage fat(bytes);
    for (const recovery_check::Entry& e : fat.files())
        if (e.path == "P72ZSNQ/I3H/AH8XKZF") bytes[e.offset] = 0x05;
    for (const recovery_check::Entry& e : fat.directory(0, ""))
        if (e.path == "P72ZSNQ")
            for (const recovery_check::Entry& d : fat.directory(e.start(), ""))
                if (d.path == "ASUB") bytes[d.offset] = 0x05;
    vorn_test::writeBytes(image, bytes);
}

// The diskette every case starts from, built once (tests/support/world_cache.h):
// its image, and what each file was given ("file:" and its path).
std::shared_ptr<const vorn_test::WorldBytes> agreementWorld() {
    return vorn_test::cachedWorld("quenz-erase-agreement", []() -> std::optional<vorn_test::WorldBlobs> {
        vorn_test::TestEnvironment env;
        Filler filler(env);
        const auto image = env.makeImage("a.img", {"-F", "12"}, 1440);
        env.addDrive('A', image);
        filler.tool({"mmd", "A:/DOCS", "A:/DD", "A:/P72ZSNQ", "A:/P72ZSNQ/I3H", "A:/P72ZSNQ/ASUB"});
        filler.put("A:/P72ZSNQ/I3H", {{"AH8XKZF", 1300}, {"BH8XKZF", 500}});
        filler.put("A:/P72ZSNQ/ASUB", {{"F.TXT", 700}});
        filler.put("A:", {{"X.TXT", 1500}, {"Y.TXT", 700}});
        filler.put("A:/DOCS", {{"X.TXT", 2100}, {"LONGER.TXT", 900}, {"Z.TX", 600}, {"NOEXT", 800}});
        filler.put("A:/DD", {{"D1.TXT", 1100}, {"D2.DAT", 600}});
        // An earlier table, so that every case can be judged on it.
        const vorn_test::ProcessResult first = recovery_check::runQuenz(env, {"A:\\NOSUCH.TXT"});
        EXPECT_EQ(first.exitCode, 1) << first.out << first.err;
        putE5Names(image);
        if (::testing::Test::HasFailure()) return std::nullopt;
        vorn_test::WorldBlobs out{{"image", vorn_test::readBytes(image)}};
        for (const auto& [path, bytes] : filler.contents()) out["file:" + path] = bytes;
        return out;
    });
}

TEST_P(QuenzEraseAgreement, WhatIsErasedWasRecorded) {
    const AgreementCase& c = GetParam();
    const std::shared_ptr<const vorn_test::WorldBytes> world = agreementWorld();
    ASSERT_TRUE(world) << "the diskette could not be built";
    std::map<std::string, Bytes> contents;
    for (const auto& [name, bytes] : *world)
        if (name.rfind("file:", 0) == 0) contents[name.substr(5)] = bytes.copy();
    vorn_test::TestEnvironment env;
    const fs::path image = env.path("a.img");
    vorn_test::writeImageCopy(image, world->at("image"));
    env.addDrive('A', image);
    env.setCurrentDirectory(c.currentDirectory);

    const FatImage before(image);
    const vorn_test::ProcessResult result = recovery_check::runQuenz(env, c.arguments, "YYYYYYYY");
    const FatImage after(image);
    const recovery_check::RunEffect effect = recovery_check::checkPromise(before, after, contents);
    EXPECT_EQ(effect.erased, c.erased) << result.out << result.err;
    if (c.exitCode != -1) {
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    }
    recovery_check::expectClean(image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuenzEraseAgreement,
    ::testing::Values(
        // A directory that does not exist, followed by "..": neither follows it.
        AgreementCase{"ThroughMissingDirectory", "A:/", {"A:\\NOSUCH\\..\\X.TXT"}, {}},
        AgreementCase{"CurrentDirectoryMissing", "A:/GONE", {"..\\X.TXT"}, {}},
        // A switch written onto the name, before it, or inside one argument:
        // ERASE takes X.TXT, so that is what is recorded.
        AgreementCase{"SwitchOnTheName", "A:/", {"X.TXT/P"}, {"X.TXT"}},
        AgreementCase{"SwitchFirst", "A:/", {"/P", "X.TXT"}, {"X.TXT"}},
        AgreementCase{"SwitchInsideOneArgument", "A:/", {"DOCS\\X.TXT /P"}, {"DOCS/X.TXT"}},
        // A slash as separator: ERASE refuses it, nothing is deleted.
        AgreementCase{"SlashPath", "A:/", {"A:/DOCS/X.TXT"}, {}},
        AgreementCase{"TwoFilesInOneArgument", "A:/", {"X.TXT,Y.TXT"}, {}},
        // Parts longer than 8.3 as typed, wildcards counted: no pattern, so
        // nothing recorded and nothing deleted.
        AgreementCase{"StarNameTooLong", "A:/", {"A:\\DOCS\\*XXXXXXXXX.TXT"}, {}, 1},
        AgreementCase{"StarExtensionTooLong", "A:/", {"A:\\DOCS\\*.TXT*"}, {}, 1},
        AgreementCase{"ExtensionStarTooLong", "A:/", {"A:\\DOCS\\*.T*XXXXX"}, {}, 1},
        AgreementCase{"CurrentDirectoryStarTooLong", "A:/DOCS", {"A*XXXXXXXXX.TXT"}, {}, 1},
        AgreementCase{"StarDotStarTooLong", "A:/", {"A:\\DOCS\\*.*XXXX"}, {}, 1},
        AgreementCase{"TrailingDotAfterWildcards", "A:/", {"A:\\DOCS\\*.*."}, {}, 1},
        // Dots: a trailing dot, an empty extension, wildcards before a dot.
        AgreementCase{"TrailingDot", "A:/DOCS", {"NOEXT."}, {"DOCS/NOEXT"}, 0},
        AgreementCase{"StarDot", "A:/", {"A:\\DOCS\\*."}, {"DOCS/NOEXT"}, 0},
        AgreementCase{
            "QuestionsShortExtension", "A:/", {"A:\\DOCS\\*.TX?"}, {"DOCS/LONGER.TXT", "DOCS/X.TXT", "DOCS/Z.TX"}, 0},
        AgreementCase{"StarInsideName", "A:/", {"A:\\DOCS\\L*ZZ.TXT"}, {"DOCS/LONGER.TXT"}, 0},
        // A first character E5h, stored as 05h, in a name and in a path.
        AgreementCase{"FirstCharacterE5", "A:/", {"\\P72ZSNQ\\I3H\\" + e5 + "H8XK?F"}, {e5File}, 0},
        AgreementCase{"ThroughE5Directory", "A:/", {"\\P72ZSNQ\\" + e5 + "SUB\\*.TXT"}, {e5Dir + "F.TXT"}, 0},
        // Three arguments that ERASE reads as one file and switches.
        AgreementCase{"RepeatedSwitches", "A:/", {"A:\\DD\\*.*", "/P", "/P"}, {"DD/D1.TXT", "DD/D2.DAT"}, 0},
        AgreementCase{"EmptyThirdArgument", "A:/", {"A:\\DD\\*.TXT", "/P", ""}, {"DD/D1.TXT"}, 0},
        AgreementCase{"ThreeArgumentsTwoFiles", "A:/", {"A:\\DD\\*.TXT", "/P", "X.TXT"}, {}, 1},
        AgreementCase{"AnotherSwitch", "A:/", {"A:\\DD\\*.TXT", "/Q"}, {}, 1}),
    [](const ::testing::TestParamInfo<AgreementCase>& row) { return std::string(row.param.name); });

// A current directory deeper than the eraser follows is not followed by
// ERASE either.
TEST(QuenzEraseAgreementLongPath, DeepCurrentDirectoryIsLeftAlone) {
    vorn_test::TestEnvironment env;
    Filler filler(env);
    const auto image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    std::string current = "A:";
    std::vector<std::string> mmd{"mmd"};
    for (int i = 0; i < 29; ++i) {  // 29 components of 8 characters: 261 characters
        current += "/DEEPER" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        mmd.push_back(current);
    }
    filler.tool(mmd);
    filler.put(current, {{"X.TXT", 600}});
    env.setCurrentDirectory(current);
    const FatImage before(image);
    const vorn_test::ProcessResult result = recovery_check::runQuenz(env, {"X.TXT"});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    const FatImage after(image);
    EXPECT_EQ(recovery_check::checkPromise(before, after).erased, std::vector<std::string>{}) << result.out;
}

// Entries with the unused attribute bits are neither recorded nor deleted.
TEST(QuenzEraseAgreementAttributes, UnusedAttributeBitsKeepAFile) {
    vorn_test::TestEnvironment env;
    Filler filler(env);
    const auto image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    filler.put("A:", {{"ODD.TXT", 600}, {"PLAIN.TXT", 600}});
    // Root entry 0 is ODD.TXT (no label was written); give it the 40h bit.
    std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    const std::size_t rootEntry0 = 19 * 512;
    ASSERT_EQ(std::string(bytes.begin() + rootEntry0, bytes.begin() + rootEntry0 + 11), "ODD     TXT");
    bytes[rootEntry0 + 11] |= 0x40;
    vorn_test::writeBytes(image, bytes);
    const FatImage before(image);
    const vorn_test::ProcessResult result = recovery_check::runQuenz(env, {"A:*.TXT"});
    const FatImage after(image);
    EXPECT_EQ(recovery_check::checkPromise(before, after).erased, std::vector<std::string>{"PLAIN.TXT"}) << result.out;
}

}  // namespace
