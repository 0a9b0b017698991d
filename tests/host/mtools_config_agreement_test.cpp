// SPDX-License-Identifier: MIT
// Configuration lines as users write them for mtools, each tested against
// mtools itself: through the same file, `mdir` must list the volume's file
// KEEP.TXT exactly when `unquenz /LIST` finds its erased GONE.TXT, so both
// read the same volume, or neither reads one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/test_environment.h"
#include "tests/support/world_cache.h"

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// The partitioned image: 32 MiB, a partition table whose first entry starts
// at sector 63 (as partitioning tools of old laid disks out, and as mtools
// 4.0.32 still reads them) and holds a FAT16 volume to the end.
constexpr std::uint64_t volumeOffset = 63 * 512;
constexpr std::uint32_t diskSectors = 32 * 1024 * 1024 / 512;

void writePartitionTable(std::vector<std::uint8_t>& image, std::uint32_t sectors) {
    // Start 63 is cylinder 0, head 1, sector 1; the end is given in CHS of a
    // 255-head, 63-sector geometry, as fdisk writes it.
    const std::uint32_t last = 63 + sectors - 1;
    const std::uint32_t cylinder = last / (255 * 63), head = last / 63 % 255, sector = last % 63 + 1;
    const std::uint8_t entry[16] = {0x00,
                                    1,
                                    1,
                                    0,
                                    0x06,
                                    static_cast<std::uint8_t>(head),
                                    static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0)),
                                    static_cast<std::uint8_t>(cylinder),
                                    63,
                                    0,
                                    0,
                                    0,
                                    static_cast<std::uint8_t>(sectors),
                                    static_cast<std::uint8_t>(sectors >> 8),
                                    static_cast<std::uint8_t>(sectors >> 16),
                                    static_cast<std::uint8_t>(sectors >> 24)};
    std::copy(std::begin(entry), std::end(entry), image.begin() + 446);
    image[510] = 0x55;
    image[511] = 0xAA;
}

struct LineCase {
    std::string name;
    std::string text;  // @DIR@ is the images' folder, @IMG@ the plain image, @OFF@ the offset image
    bool read;         // mtools and we both read the volume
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

// The two images, each with KEEP.TXT and an erased GONE.TXT: built once
// (tests/support/world_cache.h), then copied into every case's folder.
std::shared_ptr<const vorn_test::WorldBytes> agreementImages() {
    return vorn_test::cachedWorld("mtools-config-images", []() -> std::optional<vorn_test::WorldBlobs> {
        vorn_test::TestEnvironment env;
        const fs::path plain = env.makeImage("fd.img", {"-F", "12", "-n", "PLAIN"}, 1440);
        const fs::path local = env.path("local.txt");
        std::ofstream(local) << std::string(3000, 'k');
        for (const char* name : {"::/KEEP.TXT", "::/GONE.TXT"}) {
            EXPECT_EQ(vorn_test::runProcess({"mcopy", "-i", plain.string(), local.string(), name}).exitCode, 0);
        }
        EXPECT_EQ(vorn_test::runProcess({"mdel", "-i", plain.string(), "::/GONE.TXT"}).exitCode, 0);
        const fs::path disk = env.path("off.img");
        std::vector<std::uint8_t> blank(std::size_t{diskSectors} * 512, 0);
        writePartitionTable(blank, diskSectors - 63);
        vorn_test::writeBytes(disk, blank);
        const std::string kib = std::to_string((diskSectors - 63) / 2);
        EXPECT_EQ(vorn_test::runProcess({"mkfs.fat", "--offset", "63", "-F", "16", disk.string(), kib}).exitCode, 0);
        const std::string volume = disk.string() + "@@" + std::to_string(volumeOffset);
        for (const char* name : {"::/KEEP.TXT", "::/GONE.TXT"}) {
            EXPECT_EQ(vorn_test::runProcess({"mcopy", "-i", volume, local.string(), name}).exitCode, 0);
        }
        EXPECT_EQ(vorn_test::runProcess({"mdel", "-i", volume, "::/GONE.TXT"}).exitCode, 0);
        if (::testing::Test::HasFailure()) return std::nullopt;
        return vorn_test::WorldBlobs{{"fd.img", vorn_test::readBytes(plain)}, {"off.img", vorn_test::readBytes(disk)}};
    });
}

TEST_P(MtoolsConfigAgreement, ReadsWhatMtoolsReads) {
    const LineCase& c = GetParam();
    const std::shared_ptr<const vorn_test::WorldBytes> world = agreementImages();
    ASSERT_TRUE(world) << "the images could not be built";
    vorn_test::TestEnvironment env;
    // HOME is the test's folder; the images lie in a folder with a blank in
    // its name below it.
    const fs::path dir = env.path("my images");
    fs::create_directory(dir);
    for (const auto& [name, bytes] : *world) vorn_test::writeImageCopy(dir / name, bytes);
    const ScopedVariable images("VORN_IMAGES", dir.string());
    env.writeMtoolsrc("mtools_skip_check=1\n" + substituted(c.text, dir));

    const vorn_test::ProcessResult mdir = env.run({"mdir", "-b", "a:"});
    const bool mtoolsRead = mdir.exitCode == 0 && mdir.out.find("KEEP.TXT") != std::string::npos;
    const vorn_test::ProcessResult ours = env.run({vorn_test::programPath("unquenz").string(), "A:\\", "/LIST"});
    const bool weRead = ours.exitCode == 0 && ours.out.find("?ONE.TXT") != std::string::npos;

    EXPECT_EQ(mtoolsRead, c.read) << "mdir: " << mdir.out << mdir.err;
    EXPECT_EQ(weRead, c.read) << "unquenz: " << ours.out << ours.err;
}

LineCase reads(std::string name, std::string text) { return {std::move(name), std::move(text), true}; }
LineCase refused(std::string name, std::string text) { return {std::move(name), std::move(text), false}; }

INSTANTIATE_TEST_SUITE_P(
    Table, MtoolsConfigAgreement,
    ::testing::Values(reads("DoubleQuoted", "drive a: file=\"@IMG@\"\n"),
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
                      reads("KeywordsMixedCase", "Drive a: File=\"@OFF@\" Offset=32256 EXCLUSIVE\n"),
                      reads("OverSeveralLines", "drive a:\n    file=\"@OFF@\"\n    offset=0x7E00\n"),
                      reads("OctalOffset", "drive a: file=\"@OFF@\" offset=077000\n"),
                      reads("ValueOnNextLine", "drive a: file=\n  \"@IMG@\"\n"),
                      reads("LetterApartFromColon", "drive a : file=\"@IMG@\"\n"),
                      reads("LetterOnNextLine", "drive\na: file=\"@IMG@\"\n"),
                      reads("Comments", "# the floppy\ndrive a: # its image:\n  file=\"@IMG@\" # there\n"),
                      reads("CommentRightAfterValue", "drive a: file=\"@IMG@\"#no blank before\n"),
                      reads("LaterFileWins", "drive a: file=\"/nonexistent.img\" file=\"@IMG@\"\n"),
                      reads("OtherVariablesAndFlags",
                            "MTOOLS_NO_VFAT=1\ndrive a: file=\"@IMG@\" use_xdf=1 mformat_only\n"),
                      refused("QuotedOffset", "drive a: file=\"@OFF@\" offset=\"32256\"\n"),
                      refused("UnterminatedString", "drive a: file=\"@IMG@\n"),
                      refused("NoColon", "drive a file=\"@IMG@\"\n"),
                      refused("WrongOffset", "drive a: file=\"@OFF@\" offset=512\n"),
                      reads("PartitionAtSector63", "drive a: file=\"@OFF@\" partition=1\n"),
                      refused("NoSuchPartition", "drive a: file=\"@OFF@\" partition=2\n"),
                      refused("PartitionOfNoTable", "drive a: file=\"@IMG@\" partition=1\n")),
    caseName<LineCase>);

}  // namespace
