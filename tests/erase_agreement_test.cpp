// quenz and ERASE agree on arguments that the two could read differently:
// whatever ERASE deletes was recorded first, and what quenz cannot follow,
// ERASE does not delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

using recovery_check::FatImage;
using recovery_check::Filler;

struct AgreementCase {
    const char* name;
    std::string currentDirectory;  // MCWD line
    std::vector<std::string> arguments;
    std::vector<std::string> erased;  // paths ERASE deletes, sorted
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

class QuenzEraseAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(QuenzEraseAgreement, WhatIsErasedWasRecorded) {
    const AgreementCase& c = GetParam();
    vorn_test::TestEnvironment env;
    Filler filler(env);
    const auto image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    filler.tool({"mmd", "A:/DOCS"});
    filler.put("A:", {{"X.TXT", 1500}, {"Y.TXT", 700}});
    filler.put("A:/DOCS", {{"X.TXT", 2100}});
    env.setCurrentDirectory(c.currentDirectory);

    const FatImage before(image);
    const vorn_test::ProcessResult result = recovery_check::runQuenz(env, c.arguments, "Y");
    const FatImage after(image);
    const recovery_check::RunEffect effect = recovery_check::checkPromise(before, after, filler.contents());
    EXPECT_EQ(effect.erased, c.erased) << result.out << result.err;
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
        AgreementCase{"TwoFilesInOneArgument", "A:/", {"X.TXT,Y.TXT"}, {}}),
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
