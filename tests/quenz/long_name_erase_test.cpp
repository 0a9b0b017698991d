// SPDX-License-Identifier: MIT
// Erasing by long names, through quenz and through our ERASE, on images
// that mtools wrote with long names on: what is deleted was recorded first,
// every deleted file's long-name entries are marked E5h with it (and no
// neighbour's), fsck finds the volume clean, and the interpreter's quoting
// and the DOS readings of an argument with blanks stay apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ondisk/long_name.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"
#include "tests/support/world_cache.h"

namespace {

using recovery_check::FatImage;
using recovery_check::Filler;
using Bytes = std::vector<std::uint8_t>;

// A directory's entries as one run of bytes, up to the first never-used one.
Bytes directoryBytes(const FatImage& image, std::uint32_t cluster) {
    Bytes out;
    for (const recovery_check::Entry& e : image.directory(cluster, ""))
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

// Every short entry's long name in the root and in each subdirectory of it,
// with whether the entry is erased and the first bytes of its chain.
struct NamedEntry {
    std::string where;  // "root" or the directory's 8.3 name, and the index
    bool erased;
    std::string longName;
    std::vector<std::uint8_t> chainFirstBytes;
};

std::vector<NamedEntry> namedEntries(const FatImage& image) {
    std::vector<std::pair<std::string, std::uint32_t>> directories = {{"root", 0}};
    for (const recovery_check::Entry& e : image.directory(0, ""))
        if (e.bytes[0] != 0xE5 && e.isDirectory() && (e.attributes() & 0x3F) != 0x0F)
            directories.emplace_back(e.path, e.start());
    std::vector<NamedEntry> out;
    for (const auto& [name, cluster] : directories) {
        const Bytes d = directoryBytes(image, cluster);
        for (std::size_t i = 0; i < d.size() / 32; ++i) {
            const std::optional<dos::LongName> n = dos::longNameOf(d, i);
            if (!n) continue;
            NamedEntry entry{name + "#" + std::to_string(i), d[i * 32] == 0xE5, n->text, {}};
            for (std::size_t k = n->firstEntry; k < i; ++k) entry.chainFirstBytes.push_back(d[k * 32]);
            out.push_back(entry);
        }
    }
    return out;
}

// Compares the long names before and after a run: every entry keeps its long
// name; one erased now has every entry of its chain erased with it, one that
// stayed keeps its chain as it was.
void expectLongNamesFollowed(const FatImage& before, const FatImage& after) {
    const std::vector<NamedEntry> was = namedEntries(before);
    const std::vector<NamedEntry> now = namedEntries(after);
    ASSERT_EQ(was.size(), now.size()) << "a long name was lost or taken by another entry";
    for (std::size_t i = 0; i < was.size(); ++i) {
        SCOPED_TRACE(was[i].longName);
        EXPECT_EQ(now[i].where, was[i].where);
        EXPECT_EQ(now[i].longName, was[i].longName);
        if (now[i].erased && !was[i].erased) {
            for (std::uint8_t b : now[i].chainFirstBytes) EXPECT_EQ(b, 0xE5);
        } else {
            EXPECT_EQ(now[i].erased, was[i].erased);
            EXPECT_EQ(now[i].chainFirstBytes, was[i].chainFirstBytes);
        }
    }
}

// A FAT12 floppy with long names on:
//   Annual Report 2024.txt  X.TXT  Mixed.Txt  café.txt (8.3, code page 850)
//   My Documents\  Annual Report 2024.txt  a.b.c.txt  PLAIN.TXT  my notes.txt
//                  notes for the long meeting on monday.doc (three entries)
//   DOCS\          X.TXT
// Long names on, and names beyond ASCII as UTF-8 (`env` puts both back).
void longNamesOn() {
    ::unsetenv("MTOOLS_NO_VFAT");
    ::setenv("LC_ALL", "C.UTF-8", 1);
}

// The tree's image, built once (tests/support/world_cache.h).
std::shared_ptr<const vorn_test::WorldBytes> longNamedImage() {
    return vorn_test::cachedWorld("quenz-long-named-tree", []() -> std::optional<vorn_test::WorldBlobs> {
        vorn_test::TestEnvironment env;
        longNamesOn();
        Filler filler(env);
        const std::filesystem::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
        env.addDrive('A', image);
        filler.put("A:",
                   {{"Annual Report 2024.txt", 1500}, {"X.TXT", 700}, {"Mixed.Txt", 600}, {"caf\xC3\xA9.txt", 400}});
        filler.tool({"mmd", "A:/My Documents", "A:/DOCS"});
        filler.put("A:/My Documents", {{"Annual Report 2024.txt", 2100},
                                       {"a.b.c.txt", 900},
                                       {"PLAIN.TXT", 500},
                                       {"my notes.txt", 1100},
                                       {"notes for the long meeting on monday.doc", 1300}});
        filler.put("A:/DOCS", {{"X.TXT", 800}});
        if (::testing::Test::HasFailure()) return std::nullopt;
        return vorn_test::WorldBlobs{{"a.img", vorn_test::readBytes(image)}};
    });
}

// Each tree a copy of that image in a folder of its own.
class LongNamedTree {
public:
    LongNamedTree() {
        const std::shared_ptr<const vorn_test::WorldBytes> world = longNamedImage();
        if (!world) throw std::runtime_error("the tree could not be built");
        longNamesOn();
        image = env.path("a.img");
        vorn_test::writeImageCopy(image, world->at("a.img"));
        env.addDrive('A', image);
    }

    vorn_test::TestEnvironment env;
    std::filesystem::path image;
};

struct Row {
    const char* name;
    std::string currentDirectory;  // MCWD line
    std::vector<std::string> arguments;
    std::vector<std::string> erased;  // 8.3 paths, sorted
    std::string input = "Y\n";
};

void PrintTo(const Row& r, std::ostream* out) { *out << r.name; }

class QuenzLongNames : public ::testing::TestWithParam<Row> {};

TEST_P(QuenzLongNames, ErasesWhatTheNameMeansAndRecordsIt) {
    const Row& row = GetParam();
    LongNamedTree tree;
    tree.env.setCurrentDirectory(row.currentDirectory);
    const FatImage before(tree.image);
    const vorn_test::ProcessResult result = recovery_check::runQuenz(tree.env, row.arguments, row.input);
    const FatImage after(tree.image);
    if (row.erased.empty()) {
        // Handed to ERASE unrecorded, which deleted nothing.
        for (const recovery_check::Entry& f : before.files())
            EXPECT_NE(after.bytes()[f.offset], 0xE5) << f.path << "\n" << result.out << result.err;
    } else {
        EXPECT_EQ(recovery_check::checkPromise(before, after).erased, row.erased) << result.out << result.err;
    }
    EXPECT_EQ(result.exitCode, row.erased.empty() ? 1 : 0) << result.out << result.err;
    expectLongNamesFollowed(before, after);
    recovery_check::expectClean(tree.image);
}

const std::vector<std::string> docsTxt = {"MYDOCU~1/ABC~1.TXT", "MYDOCU~1/ANNUAL~1.TXT", "MYDOCU~1/MYNOTE~1.TXT",
                                          "MYDOCU~1/PLAIN.TXT"};

INSTANTIATE_TEST_SUITE_P(
    Cases, QuenzLongNames,
    ::testing::Values(
        Row{"LongPathWithBlanks", "A:/", {"A:\\My Documents\\Annual Report 2024.txt"}, {"MYDOCU~1/ANNUAL~1.TXT"}},
        Row{"OtherCase", "A:/", {"a:\\my documents\\ANNUAL REPORT 2024.TXT"}, {"MYDOCU~1/ANNUAL~1.TXT"}},
        Row{"ShortNames", "A:/", {"A:\\MYDOCU~1\\ANNUAL~1.TXT"}, {"MYDOCU~1/ANNUAL~1.TXT"}},
        Row{"SeveralDots", "A:/", {"A:\\My Documents\\a.b.c.txt"}, {"MYDOCU~1/ABC~1.TXT"}},
        Row{"ThreeEntries",
            "A:/",
            {"\\My Documents\\notes for the long meeting on monday.doc"},
            {"MYDOCU~1/NOTESF~1.DOC"}},
        Row{"InTheRoot", "A:/", {"Annual Report 2024.txt"}, {"ANNUAL~1.TXT"}},
        Row{"MixedCase83", "A:/", {"Mixed.Txt"}, {"MIXED.TXT"}},
        Row{"LongCurrentDirectory", "A:/My Documents", {"Annual Report 2024.txt"}, {"MYDOCU~1/ANNUAL~1.TXT"}},
        Row{"LongCurrentDirectoryNoBlank", "A:/my documents", {"a.b.c.txt"}, {"MYDOCU~1/ABC~1.TXT"}},
        Row{"LongCurrentDirectoryWildcard", "A:/My Documents", {"*.TXT"}, docsTxt},
        Row{"WithSwitch", "A:/", {"A:\\My Documents\\Annual Report 2024.txt", "/P"}, {"MYDOCU~1/ANNUAL~1.TXT"}, "Y\n"},
        Row{"ThreeArguments", "A:/", {"A:\\My Documents\\a.b.c.txt", "/P", "/P"}, {"MYDOCU~1/ABC~1.TXT"}},
        Row{"ThreeArgumentsWithBlanks",
            "A:/",
            {"A:\\My Documents\\Annual Report 2024.txt", "/P", "/P"},
            {"MYDOCU~1/ANNUAL~1.TXT"}},
        Row{"QuotedByTheUser", "A:/", {"\"A:\\My Documents\\Annual Report 2024.txt\""}, {"MYDOCU~1/ANNUAL~1.TXT"}},
        // Wildcards match 8.3 names only.
        Row{"Wildcard", "A:/", {"A:\\My Documents\\*.txt"}, docsTxt},
        Row{"Wildcard83Prefix", "A:/", {"A:\\My Documents\\Annual*.txt"}, {"MYDOCU~1/ANNUAL~1.TXT"}},
        Row{"WildcardWithBlanks", "A:/", {"A:\\My Documents\\*Report 2024*.txt"}, {}},
        Row{"WildcardLongerThan83", "A:/", {"A:\\My Documents\\Annual Report*"}, {}},
        // A directory named by its long name: every file in it, after the question.
        Row{"WholeDirectory",
            "A:/",
            {"A:\\My Documents"},
            {"MYDOCU~1/ABC~1.TXT", "MYDOCU~1/ANNUAL~1.TXT", "MYDOCU~1/MYNOTE~1.TXT", "MYDOCU~1/NOTESF~1.DOC",
             "MYDOCU~1/PLAIN.TXT"}},
        Row{"NoSuchLongName", "A:/", {"A:\\My Documents\\No Such File.txt"}, {}},
        Row{"NoSuchDirectory", "A:/", {"A:\\No Such Folder\\Annual Report 2024.txt"}, {}},
        // The DOS readings of blanks where no long name is meant.
        Row{"SwitchInsideOneArgument", "A:/", {"X.TXT /P"}, {"X.TXT"}},
        Row{"SwitchOnTheName", "A:/", {"X.TXT/P"}, {"X.TXT"}},
        Row{"DirectorySwitchInsideOneArgument", "A:/", {"DOCS\\X.TXT /P"}, {"DOCS/X.TXT"}},
        Row{"TwoNamesInOneArgument", "A:/", {"X.TXT MIXED.TXT"}, {}}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// The interpreter alone: a name in double quotes keeps its blanks.
struct LineRow {
    const char* name;
    std::string line;
    std::string input;
    std::string out;
    std::vector<std::string> erased;
    std::string err = "";  // standard error, whole: where /P asks, the long name of the file asked about
};

void PrintTo(const LineRow& r, std::ostream* out) { *out << r.name; }

class EraseLongNames83 : public ::testing::TestWithParam<LineRow> {};

TEST_P(EraseLongNames83, QuotedNamesKeepTheirBlanks) {
    const LineRow& row = GetParam();
    LongNamedTree tree;
    tree.env.setCurrentDirectory("A:/");
    const FatImage before(tree.image);
    const vorn_test::ProcessResult result =
        tree.env.run({vorn_test::programPath("command.com").string(), "/c", row.line}, row.input);
    const FatImage after(tree.image);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.exitCode, row.out.empty() || row.out.find("Delete") != std::string::npos ? 0 : 1);
    std::vector<std::string> erased;
    for (const recovery_check::Entry& f : before.files())
        if (after.bytes()[f.offset] == 0xE5) erased.push_back(f.path);
    std::sort(erased.begin(), erased.end());
    EXPECT_EQ(erased, row.erased);
    expectLongNamesFollowed(before, after);
    recovery_check::expectClean(tree.image);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EraseLongNames83,
    ::testing::Values(
        LineRow{"Quoted", "erase \"A:\\My Documents\\Annual Report 2024.txt\"", "", "", {"MYDOCU~1/ANNUAL~1.TXT"}},
        LineRow{"QuotedInside", "del A:\\\"My Documents\"\\\"my notes.txt\"", "", "", {"MYDOCU~1/MYNOTE~1.TXT"}},
        LineRow{"QuotedWithSwitch",
                "DEL \"A:\\My Documents\\a.b.c.txt\" /p",
                "y",
                "ABC~1.TXT,    Delete (Y/N)?Y\n",
                {"MYDOCU~1/ABC~1.TXT"},
                "command.com: ABC~1.TXT is the 8.3 name of \"a.b.c.txt\".\n"},
        LineRow{"SwitchInsideQuotes",
                "erase \"A:\\My Documents\\a.b.c.txt/P\"",
                "n",
                "ABC~1.TXT,    Delete (Y/N)?N\n",
                {},
                "command.com: ABC~1.TXT is the 8.3 name of \"a.b.c.txt\".\n"},
        LineRow{"Unquoted",
                "erase A:\\My Documents\\Annual Report 2024.txt",
                "",
                "Too many parameters - Documents\\Annual\n",
                {}},
        LineRow{
            "QuotedWildcardWithBlanks", "erase \"A:\\My Documents\\*Report 2024*.txt\"", "", "File not found\n", {}},
        LineRow{"QuotedNoSuchName", "erase \"A:\\My Documents\\Annual Report 2025.txt\"", "", "File not found\n", {}},
        LineRow{"QuotedNoSuchDirectory", "erase \"A:\\My Files\\Annual Report 2024.txt\"", "", "Path not found\n", {}},
        LineRow{"CodePage850Name",
                "del A:\\caf\xC3\xA9.txt /p",
                "y",
                "CAF\xC3\x89.TXT,    Delete (Y/N)?Y\n",
                {"CAF\x90.TXT"}},
        LineRow{"EmptyQuotes",
                "erase \"\"",
                "",
                "Required parameter missing\n",
                {},
                "command.com: name the files to erase, such as 'A:\\DOCS\\*.TXT'. Try 'command.com --help' for more "
                "information.\n"},
        LineRow{"Unclosed", "erase \"A:\\My Documents\\Annual Report 2024.txt", "", "", {"MYDOCU~1/ANNUAL~1.TXT"}}),
    [](const ::testing::TestParamInfo<LineRow>& row) { return std::string(row.param.name); });

}  // namespace
