// SPDX-License-Identifier: MIT
// Configuration lines as users write them for mtools, each tested against
// mtools itself: `mdir` through the same file must list the same image that
// our drive table finds there (file and offset), or both must refuse it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dos/drive_table.h"
#include "tests/support/case_names.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// The offset image: 63 sectors before the volume, as a partition at sector 63.
constexpr std::uint64_t volumeOffset = 63 * 512;

struct LineCase {
    std::string name;
    std::string text;     // @DIR@ is the images' folder, @IMG@ the plain image, @OFF@ the offset image
    bool read;            // mtools and we both read the volume
    bool offsetImage;     // the volume meant is the one at volumeOffset in @OFF@
};

std::string substituted(std::string text, const fs::path& dir) {
    const auto replace = [&](const std::string& from, const std::string& to) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    };
    replace("@IMG@", (dir / "fd.img").string());
    replace("@OFF@", (dir / "off.img").string());
    replace("@DIR@", dir.string());
    return text;
}

// Sets a variable for the test's length (mdir inherits it).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedVariable() { ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

class MtoolsConfigAgreement : public ::testing::TestWithParam<LineCase> {};

TEST_P(MtoolsConfigAgreement, ReadsWhatMtoolsReads) {
    const LineCase& c = GetParam();
    vorn_test::TestEnvironment env;
    // HOME is the test's folder; the images lie in a folder with a blank in
    // its name below it.
    const fs::path dir = env.path("my images");
    fs::create_directory(dir);
    const fs::path plain = env.makeImage("my images/fd.img", {"-F", "12", "-n", "PLAIN"}, 1440);
    const fs::path marker = env.path("MARK.TXT");
    std::ofstream(marker) << "marker";
    ASSERT_EQ(vorn_test::runProcess({"mcopy", "-i", plain.string(), marker.string(), "::/MARK.TXT"}).exitCode, 0);
    {
        // The offset image: 63 blank sectors, then the same volume.
        const std::vector<std::uint8_t> volume = vorn_test::readBytes(plain);
        std::vector<std::uint8_t> withGap(volumeOffset + volume.size(), 0);
        std::copy(volume.begin(), volume.end(), withGap.begin() + volumeOffset);
        vorn_test::writeBytes(dir / "off.img", withGap);
    }
    const ScopedVariable images("VORN_IMAGES", dir.string());
    env.writeMtoolsrc("mtools_skip_check=1\n" + substituted(c.text, dir));

    const vorn_test::ProcessResult mdir = env.run({"mdir", "-b", "a:"});
    const bool mtoolsRead = mdir.exitCode == 0 && mdir.out.find("MARK.TXT") != std::string::npos;

    dos::DriveTable table;
    std::string error;
    const bool parsed = dos::loadDriveTable(table, error);
    const fs::path meant = c.offsetImage ? dir / "off.img" : plain;
    std::error_code ignored;
    const bool weRead = parsed && table[0] && fs::equivalent(table[0]->file, meant, ignored) &&
                        table[0]->offset == (c.offsetImage ? volumeOffset : 0) && table[0]->partition == 0;

    EXPECT_EQ(mtoolsRead, c.read) << "mdir: " << mdir.out << mdir.err;
    EXPECT_EQ(weRead, c.read) << (parsed ? (table[0] ? table[0]->file : "no drive a:") : error);
}

LineCase reads(std::string name, std::string text, bool offsetImage = false) {
    return {std::move(name), std::move(text), true, offsetImage};
}
LineCase refused(std::string name, std::string text) { return {std::move(name), std::move(text), false, false}; }

INSTANTIATE_TEST_SUITE_P(
    Table, MtoolsConfigAgreement,
    ::testing::Values(
        reads("DoubleQuoted", "drive a: file=\"@IMG@\"\n"),
        reads("HomeVariable", "drive a: file=\"$HOME/my images/fd.img\"\n"),
        reads("HomeInBraces", "drive a: file=\"${HOME}/my images/fd.img\"\n"),
        reads("Tilde", "drive a: file=\"~/my images/fd.img\"\n"),
        reads("OwnVariable", "drive a: file=\"$VORN_IMAGES/fd.img\"\n"),
        reads("UnsetVariableIsEmpty", "drive a: file=\"@DIR@/$VORN_UNSET_VARIABLE/fd.img\"\n"),
        // Once expanded, blanks between words become one; unexpanded, they stay.
        reads("ExpandedBlanksMadeOne", "drive a: file=\"~/my    images/fd.img\"\n"),
        refused("PlainBlanksKept", "drive a: file=\"@DIR@/../my    images/fd.img\"\n"),
        reads("SingleQuotesInsideExpanded", "drive a: file=\"~/'my images'/fd.img\"\n"),
        refused("SingleQuotesInsidePlain", "drive a: file=\"'@IMG@'\"\n"),
        refused("SingleQuotesOutside", "drive a: file='@IMG@'\n"),
        reads("BackslashRemoved", "drive a: file=\"@DIR@/fd\\.img\"\n"),
        reads("Wildcard", "drive a: file=\"~/my\\ images/fd*.img\"\n"),
        // The blank splits the value in two words; the second matches nothing.
        refused("WildcardAfterBlank", "drive a: file=\"@DIR@/fd*.img\"\n"),
        reads("KeywordsUpperCase", "DRIVE A: FILE=\"@IMG@\"\n"),
        reads("KeywordsMixedCase", "Drive a: File=\"@OFF@\" Offset=32256 EXCLUSIVE\n", true),
        reads("OverSeveralLines", "drive a:\n    file=\"@OFF@\"\n    offset=0x7E00\n", true),
        reads("OctalOffset", "drive a: file=\"@OFF@\" offset=077000\n", true),
        reads("ValueOnNextLine", "drive a: file=\n  \"@IMG@\"\n"),
        reads("LetterApartFromColon", "drive a : file=\"@IMG@\"\n"),
        reads("LetterOnNextLine", "drive\na: file=\"@IMG@\"\n"),
        reads("Comments", "# the floppy\ndrive a: # its image:\n  file=\"@IMG@\" # there\n"),
        reads("CommentRightAfterValue", "drive a: file=\"@IMG@\"#no blank before\n"),
        reads("LaterFileWins", "drive a: file=\"/nonexistent.img\" file=\"@IMG@\"\n"),
        reads("OtherVariablesAndFlags", "MTOOLS_NO_VFAT=1\ndrive a: file=\"@IMG@\" use_xdf=1 mformat_only\n"),
        refused("QuotedOffset", "drive a: file=\"@OFF@\" offset=\"32256\"\n"),
        refused("UnterminatedString", "drive a: file=\"@IMG@\n"),
        refused("NoColon", "drive a file=\"@IMG@\"\n"),
        refused("WrongOffset", "drive a: file=\"@OFF@\" offset=512\n")),
    caseName<LineCase>);

}  // namespace
