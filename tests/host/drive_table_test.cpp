// SPDX-License-Identifier: MIT
// Reading the mtools configuration into the drive table.
#include "host/drive_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/private_mtools_home.h"

namespace {

namespace fs = std::filesystem;

// A private HOME, MTOOLSRC and MCWD per test (see PrivateMtoolsHome).
class DriveTableEnvironment : public vorn_test::PrivateMtoolsHome {
protected:
    DriveTableEnvironment() : PrivateMtoolsHome("vorn-drive-table-") {}

    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // loadDriveTable opens the file. Opening truncates, so writing a path again replaces what it
    // held.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

// What the table should hold for one drive. The source is not among the fields, as each text is
// parsed under the one name "test.conf". The letter must be lower case, because the test takes the
// index from its distance to 'a': 'm' gives 12, but 'M' would give a negative index.
struct Expected {
    char letter;
    std::string file;
    int partition;
    std::uint64_t offset;
    int line;
};

struct GoodCase {
    const char* title;
    std::string text;
    std::vector<Expected> drives;  // every drive the text describes
};

class ParseGoodFile : public ::testing::TestWithParam<GoodCase> {};

// Compares both ways: each drive given must be in the table with its fields, and each letter not
// given must be empty.
TEST_P(ParseGoodFile, DescribesExactlyTheDrivesGiven) {
    const GoodCase& c = GetParam();
    dos::DriveTable table;
    std::string error;
    ASSERT_TRUE(dos::parseDriveConfig(c.text, "test.conf", table, error)) << error;
    EXPECT_EQ(error, "");

    std::array<bool, 26> described{};
    for (const Expected& e : c.drives) {
        const int index = e.letter - 'a';
        described[index] = true;
        ASSERT_TRUE(table[index].has_value()) << e.letter << ":";
        EXPECT_EQ(table[index]->file, e.file) << e.letter << ":";
        EXPECT_EQ(table[index]->partition, e.partition) << e.letter << ":";
        EXPECT_EQ(table[index]->offset, e.offset) << e.letter << ":";
        EXPECT_EQ(table[index]->line, e.line) << e.letter << ":";
        EXPECT_EQ(table[index]->source, "test.conf");
    }
    // Catches drives made from text that should have been skipped, such as the "# drive c:"
    // comment in DebianDefault or the "drive y:" inside the quoted file name of z:.
    for (int index = 0; index < 26; ++index) {
        if (!described[index]) {
            EXPECT_FALSE(table[index].has_value()) << static_cast<char>('a' + index) << ": should not exist";
        }
    }
}

// Numbers follow C's prefixes: offset=010 is octal and gives 8, 0XfF gives 255, and
// 18446744073709551615 is the largest value 64 bits hold. A "#" starts a comment even straight
// after an unquoted value, but not within double quotes. A second description of a drive leaves
// nothing of the first: a: loses partition=3 and offset=512 and goes back to 0 for both. Flags and
// other variables, such as nolock or heads=2, are accepted and leave the expected fields alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseGoodFile,
    ::testing::Values(GoodCase{"DebianDefault",
                               "# floppies\n"
                               "drive a: file=\"/dev/fd0\" exclusive\n"
                               "drive b: file=\"/dev/fd1\" exclusive\n"
                               "# drive c: file=\"/dev/sda1\"\n"
                               "drive m: file=\"/var/lib/dosemu/hdimage.first\" partition=1 offset=128\n"
                               "# mtools_lower_case=1\n",
                               {{'a', "/dev/fd0", 0, 0, 2},
                                {'b', "/dev/fd1", 0, 0, 3},
                                {'m', "/var/lib/dosemu/hdimage.first", 1, 128, 5}}},
                      GoodCase{"SectionOverSeveralLinesWithFlagsAndVariables",
                               "MTOOLS_LOWER_CASE=1\n"
                               "mtools_skip_check=1 MTOOLS_NO_VFAT=1\n"
                               "drive c:\n"
                               "    file=\"/images/my disk.img\"   # the path has a space\n"
                               "    partition=2\n"
                               "    offset=0x200\n"
                               "    cylinders=80 heads=2 sectors=18 tracks=80 fat_bits=12 mode=3 hidden=0\n"
                               "    precmd=\"echo hello # not a comment\" blocksize=512 data_map=\"2s1\"\n"
                               "    exclusive sync nodelay nolock use_xdf scsi privileged nosync\n"
                               "    mformat_only filter swap remote vold 1.44m 720k\n"
                               "default_fucase=\"ascii\"\n",
                               {{'c', "/images/my disk.img", 2, 0x200, 3}}},
                      GoodCase{"KeywordsInAnyCaseAndNumberBases",
                               "DRIVE Q: FILE=/q.img PARTITION=4 OFFSET=010\n"
                               "Drive+ r: File = \"/r.img\" Offset = 1048576\n"
                               "drive s:file=s.img offset=0XfF#comment straight after\n",
                               {{'q', "/q.img", 4, 8, 1}, {'r', "/r.img", 0, 1048576, 2}, {'s', "s.img", 0, 255, 3}}},
                      GoodCase{"LaterDescriptionReplacesEarlierWholly",
                               "drive a: file=\"/one.img\" partition=3 offset=512\n"
                               "drive b: file=\"/b.img\"\n"
                               "drive A: file=\"/two.img\"\n",
                               {{'a', "/two.img", 0, 0, 3}, {'b', "/b.img", 0, 0, 2}}},
                      GoodCase{"QuotesKeepHashesAndKeywords",
                               "drive z: file=\"/a#b drive y:.img\" offset=18446744073709551615\n",
                               {{'z', "/a#b drive y:.img", 0, 18446744073709551615ull, 1}}},
                      GoodCase{"LetterAndColonApartAndValueOnNextLine",
                               "# c\ndrive a : file=/a.img\ndrive\n b\n: file=\n\"/b.img\"\n",
                               {{'a', "/a.img", 0, 0, 2}, {'b', "/b.img", 0, 0, 3}}},
                      GoodCase{"OnlyCommentsAndBlanks", "# nothing here\n\n   \r\n#drive a: file=x\n", {}}),
    [](const ::testing::TestParamInfo<GoodCase>& param) { return std::string(param.param.title); });

// Parsing adds to the table it is given instead of starting it afresh, so several files can be
// read one after another into one table. The second text speaks only of b:, so a: must keep its
// file and its source "first".
TEST(ParseDriveConfig, KeepsDrivesOtherFilesDescribed) {
    dos::DriveTable table;
    std::string error;
    ASSERT_TRUE(dos::parseDriveConfig("drive a: file=/a.img\ndrive b: file=/b.img\n", "first", table, error));
    ASSERT_TRUE(dos::parseDriveConfig("drive b: file=/new-b.img partition=1\n", "second", table, error));
    ASSERT_TRUE(table[0].has_value());
    EXPECT_EQ(table[0]->file, "/a.img");
    EXPECT_EQ(table[0]->source, "first");
    ASSERT_TRUE(table[1].has_value());
    EXPECT_EQ(table[1]->file, "/new-b.img");
    EXPECT_EQ(table[1]->partition, 1);
    EXPECT_EQ(table[1]->source, "second");
}

struct BadCase {
    const char* title;
    std::string text;
    std::string error;
};

class ParseBadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseBadFile, ReportsLineAndReasonAndChangesNothing) {
    const BadCase& c = GetParam();
    dos::DriveTable table;
    // h: is described by none of the bad texts, so finding it unchanged shows that a failed parse
    // does not clear what the table held before.
    table[7] = dos::DriveDescription{"/before.img", 2, 99, "earlier", 4};
    const dos::DriveTable before = table;
    std::string error;
    EXPECT_FALSE(dos::parseDriveConfig(c.text, "bad.conf", table, error));
    EXPECT_EQ(error, c.error);
    for (int index = 0; index < 26; ++index) {
        // Also guards the lines after the loop: the test stops here if h: has gone, before
        // table[7] is dereferenced.
        ASSERT_EQ(table[index].has_value(), before[index].has_value()) << static_cast<char>('a' + index) << ":";
    }
    EXPECT_EQ(table[7]->file, "/before.img");
    EXPECT_EQ(table[7]->source, "earlier");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBadFile,
    ::testing::Values(
        BadCase{"DriveAtEnd", "drive a: file=/a.img\n\ndrive\n",
                "bad.conf:3: \"drive\" must be followed by a drive letter and a colon, such as \"drive a:\""},
        BadCase{"DigitForLetter", "drive 1: file=/a.img\n",
                "bad.conf:1: \"drive\" must be followed by a drive letter and a colon, such as \"drive a:\""},
        BadCase{"NoFileBeforeNextDrive", "\ndrive a:\n  cylinders=80\ndrive b: file=/b.img\n",
                "bad.conf:2: drive a: has no file="},
        BadCase{"NoFileAtEnd", "drive b: file=/b.img\ndrive C: partition=1\n", "bad.conf:2: drive c: has no file="},
        BadCase{"EmptyFile", "drive d:\n file=\"\"\n", "bad.conf:2: drive d: has an empty file="},
        BadCase{"PartitionTooHigh", "drive a: file=/a.img\n  partition=7\n",
                "bad.conf:2: partition must be 1 to 4, not 7"},
        BadCase{"PartitionZero", "drive a: file=/a.img partition=0", "bad.conf:1: partition must be 1 to 4, not 0"},
        BadCase{"PartitionFive", "drive a: file=/a.img partition=5", "bad.conf:1: partition must be 1 to 4, not 5"},
        BadCase{"PartitionHuge", "drive a: file=/a.img partition=99999999999999999999999",
                "bad.conf:1: partition must be 1 to 4, not 99999999999999999999999"},
        BadCase{"PartitionWord", "drive a: file=/a.img\n\n partition=one",
                "bad.conf:3: partition must be a number from 1 to 4, not \"one\""},
        BadCase{"OffsetWithSuffix", "drive a: file=/a.img offset=12k",
                "bad.conf:1: offset must be a number, not \"12k\""},
        BadCase{"OffsetNegative", "drive a: file=/a.img offset=-1", "bad.conf:1: offset must be a number, not \"-1\""},
        BadCase{"OffsetBadOctal", "drive a: file=/a.img offset=09", "bad.conf:1: offset must be a number, not \"09\""},
        BadCase{"OffsetBareHexPrefix", "drive a: file=/a.img offset=0x",
                "bad.conf:1: offset must be a number, not \"0x\""},
        BadCase{"OffsetOverflow", "drive a: file=/a.img\noffset=18446744073709551616",
                "bad.conf:2: offset 18446744073709551616 is too large"},
        BadCase{"UnterminatedAtEnd", "drive a: file=/a.img\nprecmd=\"echo", "bad.conf:2: unterminated quoted string"},
        BadCase{"UnterminatedAtNewline", "drive a: file=\"/a.img\n\"\n", "bad.conf:1: unterminated quoted string"},
        BadCase{"NoValueAtEnd", "drive a: file=/a.img mode=", "bad.conf:1: mode= has no value"},
        BadCase{"NextDriveForValue", "drive a:\n file=\ndrive b: file=/b.img", "bad.conf:2: file= has no value"},
        BadCase{"SingleQuotedFile", "drive a: file='/a.img'",
                "bad.conf:1: file= takes its value in double quotes, not in single ones: '/a.img'"},
        BadCase{"QuotedOffset", "drive a: file=/a.img offset=\"0\"",
                "bad.conf:1: offset must be a number, not the quoted string \"0\""},
        BadCase{"QuotedPartition", "drive a: file=/a.img\nPartition=\"1\"",
                "bad.conf:2: partition must be a number, not the quoted string \"1\""},
        BadCase{"CommandInFile", "drive a: file=\"$(echo /a.img)\"",
                "bad.conf:1: file=\"$(echo /a.img)\": it would run a command, which is never done here"},
        BadCase{"BackquotesInFile", "drive a: file=\"`echo /a.img`\"",
                "bad.conf:1: file=\"`echo /a.img`\": it would run a command, which is never done here"},
        BadCase{"OperatorInFile", "drive a: file=\"~/a.img;true\"",
                "bad.conf:1: file=\"~/a.img;true\": it holds one of the shell's operators | & ; < > ( ) { } or a line "
                "end unquoted"},
        BadCase{"UnbalancedInFile", "drive a: file=\"~/a'.img\"",
                "bad.conf:1: file=\"~/a'.img\": unbalanced quotes or a shell syntax error"},
        BadCase{"NoValueBeforeEquals", "MTOOLS_LOWER_CASE==1", "bad.conf:1: MTOOLS_LOWER_CASE= has no value"},
        BadCase{"EqualsWithoutName", "\n=1\n",
                "bad.conf:2: \"=\" with no variable name before it outside a drive description"},
        BadCase{"FlagOutsideDrive", "mtools_lower_case=1\nexclusive\ndrive a: file=/a.img\n",
                "bad.conf:2: unexpected \"exclusive\" outside a drive description"},
        BadCase{"StringOutsideDrive", "\"/dev/fd0\"",
                "bad.conf:1: unexpected quoted string \"/dev/fd0\" outside a drive description"},
        BadCase{"PathForFlag", "drive a: file=/a.img\n  /dev/fd0\n", "bad.conf:2: unexpected \"/dev/fd0\""}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return std::string(param.param.title); });

using LoadDriveTable = DriveTableEnvironment;

// y: is in both files, so it shows the order of reading, while a: and z: are in one each and show
// that both files are read.
TEST_F(LoadDriveTable, ReadsHomeFileThenMtoolsrcWithLaterReplacingEarlier) {
    const fs::path home = folder_ / "home" / ".mtoolsrc";
    const fs::path named = folder_ / "mtoolsrc";
    // partition=2 is there to be lost: the later file gives y: no partition, and 0 is expected
    // below. Had the two descriptions been merged, 2 would remain.
    write(home, "drive a: file=\"/home-a.img\"\ndrive y: file=\"/home-y.img\" partition=2\n");
    write(named, "# named by MTOOLSRC\ndrive y: file=\"/named-y.img\"\ndrive z: file=\"/named-z.img\"\n");

    dos::DriveTable table;
    std::string error;
    ASSERT_TRUE(dos::loadDriveTable(table, error)) << error;

    // a: comes from the home file whatever /etc/mtools.conf says of it.
    ASSERT_TRUE(table[0].has_value());
    EXPECT_EQ(table[0]->file, "/home-a.img");
    EXPECT_EQ(table[0]->source, home.string());
    EXPECT_EQ(table[0]->line, 1);
    ASSERT_TRUE(table['y' - 'a'].has_value());
    EXPECT_EQ(table['y' - 'a']->file, "/named-y.img");
    EXPECT_EQ(table['y' - 'a']->partition, 0);
    EXPECT_EQ(table['y' - 'a']->source, named.string());
    EXPECT_EQ(table['y' - 'a']->line, 2);
    ASSERT_TRUE(table['z' - 'a'].has_value());
    EXPECT_EQ(table['z' - 'a']->source, named.string());
    EXPECT_EQ(table['z' - 'a']->line, 3);
}

// A file that does not exist is passed over without an error. The source of y: tells which file
// was read.
TEST_F(LoadDriveTable, SkipsMissingFilesAndEmptyMtoolsrc) {
    const fs::path named = folder_ / "mtoolsrc";
    write(named, "drive y: file=\"/named-y.img\"\n");
    struct Step {
        const char* title;
        bool homeFile;  // write ~/.mtoolsrc
        std::optional<std::string> mtoolsrc;
        std::optional<std::string> ySource;  // where y: should come from
    };
    const fs::path home = folder_ / "home" / ".mtoolsrc";
    // The named file stays on disk in all six steps, so the rows that do not point MTOOLSRC at it
    // also show that it is not read without being named.
    const Step steps[] = {
        {"nothing of ours", false, (folder_ / "no-such-file").string(), std::nullopt},
        {"folder missing", false, (folder_ / "no-such-folder" / "rc").string(), std::nullopt},
        {"only MTOOLSRC", false, named.string(), named.string()},
        {"only home file", true, (folder_ / "no-such-file").string(), home.string()},
        {"empty MTOOLSRC is not a file name", true, std::string(), home.string()},
        {"MTOOLSRC unset", true, std::nullopt, home.string()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        std::error_code ignored;
        // The steps share one folder, so a home file from the step before has to go first. The
        // overload with an error code does not throw.
        fs::remove(home, ignored);
        if (step.homeFile) write(home, "drive y: file=\"/home-y.img\"\n");
        if (step.mtoolsrc) {
            setenv("MTOOLSRC", step.mtoolsrc->c_str(), 1);
        } else {
            // Leaving out setenv would not be enough, since the variable still holds the value of
            // the step before.
            unsetenv("MTOOLSRC");
        }
        dos::DriveTable table;
        std::string error;
        ASSERT_TRUE(dos::loadDriveTable(table, error)) << error;
        EXPECT_EQ(error, "");
        const auto& y = table['y' - 'a'];
        if (step.ySource) {
            ASSERT_TRUE(y.has_value());
            EXPECT_EQ(y->source, *step.ySource);
        } else if (y) {
            // Only /etc/mtools.conf may have described it.
            EXPECT_EQ(y->source, "/etc/mtools.conf");
        }
    }
}

// What /etc/mtools.conf holds depends on the machine, so the outcome must be the same with or
// without an a: there: file and offset from MTOOLSRC, and partition 0 even if the system file
// gives another.
TEST_F(LoadDriveTable, MtoolsrcReplacesWhatEtcSaysOfA) {
    write(folder_ / "mtoolsrc", "drive a: file=\"/mine.img\" offset=0x8000\n");
    dos::DriveTable table;
    std::string error;
    ASSERT_TRUE(dos::loadDriveTable(table, error)) << error;
    ASSERT_TRUE(table[0].has_value());
    EXPECT_EQ(table[0]->file, "/mine.img");
    EXPECT_EQ(table[0]->offset, 0x8000u);
    EXPECT_EQ(table[0]->partition, 0);
    EXPECT_EQ(table[0]->source, (folder_ / "mtoolsrc").string());
}

// Loading is all or nothing across files, not just within one: an error in the last file also
// discards the drives of good files read before it.
TEST_F(LoadDriveTable, StopsOnBadFileAndChangesNothing) {
    const fs::path home = folder_ / "home" / ".mtoolsrc";
    const fs::path named = folder_ / "mtoolsrc";
    struct Case {
        const char* title;
        // Runs in the loop after the clean-up, not when the cases are built, so each case starts
        // with only its own files.
        std::function<void()> prepare;
        std::string error;
    };
    // In the first case the home file fails, and the good MTOOLSRC must not make up for it. In the
    // second, y: of the good home file must not remain once MTOOLSRC fails. The third tells a
    // folder from a missing file: a missing one is skipped, but a folder is an error, and its
    // message has no line number.
    const Case cases[] = {
        {"malformed home file",
         [&] {
             write(home, "drive y: file=/y.img\n\ndrive q: partition=9 file=/q.img\n");
             write(named, "drive z: file=/z.img\n");
         },
         home.string() + ":3: partition must be 1 to 4, not 9"},
        {"malformed MTOOLSRC after good home file",
         [&] {
             write(home, "drive y: file=/y.img\n");
             write(named, "drive z: file=/z.img\n/bogus\n");
         },
         named.string() + ":2: unexpected \"/bogus\""},
        {"MTOOLSRC is a folder",
         [&] {
             write(home, "drive y: file=/y.img\n");
             fs::create_directory(named);
         },
         named.string() + ": not a regular file but a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::error_code ignored;
        // In the third case create_directory needs the name to be free, and the second case left a
        // file there. remove_all takes files and folders alike, and a missing path is no error to
        // it.
        fs::remove_all(home, ignored);
        fs::remove_all(named, ignored);
        c.prepare();
        dos::DriveTable table;
        std::string error;
        EXPECT_FALSE(dos::loadDriveTable(table, error));
        EXPECT_EQ(error, c.error);
        // Covers all 26 letters, so drives from /etc/mtools.conf must not be left behind either.
        for (int index = 0; index < 26; ++index) {
            EXPECT_FALSE(table[index].has_value()) << static_cast<char>('a' + index) << ": set despite the error";
        }
    }
}

}  // namespace
