// SPDX-License-Identifier: MIT
// The directory search of quenz: which files it records for an argument,
// through rooted and relative paths, the current directory, "." and "..",
// directories named exactly, wildcards and the kinds of entry - always
// checked against what the project's ERASE then deletes, on real images.
//
// End to end: each case starts from a copy of one image per geometry, built
// once with mtools (some files fragmented, some deleted and recorded by
// earlier quenz runs), runs quenz with the command interpreter, and checks
// the promise on the image bytes (tests/support/recovery_check.h). In-process: the name patterns, the selection
// rules on crafted directory sectors, and damaged directory chains.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dos/services.h"
#include "quenz/command_line.h"
#include "quenz/directory_walk.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/file_selection.h"
#include "quenz/name_pattern.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"
#include "tests/quenz/quenz_in_process.h"
#include "tests/support/recovery_check.h"
#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"
#include "tests/support/world_cache.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::FatImage;
using recovery_check::Filler;
using recovery_check::Layout;
using vorn_test::TestEnvironment;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// ---- The world every search case runs in -------------------------------------------
//
//   VORNDISK (volume label)
//   KEEP.TXT ROOT1.TXT ROOT2.DAT, PRE1.TXT (erased by an earlier run)
//   DOCS\    A.TXT B.TXT C.DAT (fragmented) OLDLIST.TXT OLX NOARC.TXT (attribute 00h)
//            ZERO.TXT (empty) RO.TXT HID.TXT SYS.TXT (read-only, hidden, system)
//            PRE1.TXT (erased earlier)
//   DOCS\OLD\  X.TXT (fragmented) Y.DAT, PRE1.TXT (erased earlier)
//   DOCS\SUB\  S.TXT
//   GAMES.OLD\ G.TXT      HIDDIR\ (hidden) H.TXT      EMPTY\ (no files)
//   MANY\    M1 ... filling its first cluster, then TARGET\ (in its second
//            cluster) with T.TXT
//   PADS\    the files that hold the fragments apart

struct World {
    // The image lies inside the folder of the TestEnvironment it was made in, so a World is of use
    // only while that environment lives.
    fs::path image;
    // Full paths such as "MANY/M1", in the slash form that checkPromise gives for erased files, so
    // the test can compare them directly.
    std::vector<std::string> many;  // MANY's files
};

// The world as the cases share it: built once per geometry (it takes
// mkfs.fat, about twenty mtools calls and three quenz runs), then each case
// starts from a copy of its bytes.
struct SharedWorld {
    // The image as it stands after the three earlier quenz runs. Each case writes its own copy of
    // it to a file, so no case sees what another erased.
    vorn_test::ImageBytes image;
    std::vector<std::string> many;
    std::map<std::string, Bytes> contents;  // Filler::contents() as the build left it
};

// One disk format to build the world on. The name becomes part of the cache key and of each test's
// name, so it must be unique and made of letters and digits; mkfs holds arguments for mkfs.fat,
// and kib is the image size.
struct Geometry {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

// Builds the directory tree drawn above and then lets quenz run three times on it. The order of
// the steps shapes the disk: pads before the files that are to be fragmented, MANY's files before
// TARGET, attributes before the runs. The filler keeps the contents it wrote, and checkPromise
// needs them both here and in each later case.
World buildSearchWorld(TestEnvironment& env, Filler& filler, const Geometry& geometry) {
    World w;
    std::vector<std::string> mkfs = geometry.mkfs;
    // The label gives the root an entry that is no file; the VolumeLabel case names it and must
    // find nothing to erase.
    mkfs.insert(mkfs.end(), {"-n", "VORNDISK"});
    w.image = env.makeImage("a.img", mkfs, geometry.kib);
    env.addDrive('A', w.image);
    env.setCurrentDirectory("A:/");
    // File sizes below are multiples of the cluster size, so a file's chain has the same length on
    // each geometry. With 512-byte clusters 3 * bpc - 100 is 1436 bytes and with 2048-byte
    // clusters 6044, three clusters both times, the last one not full.
    const std::uint32_t bpc = recovery_check::layoutOf(vorn_test::readBytes(w.image)).bytesPerCluster();
    // Directory entries per cluster: 16 with 512-byte clusters, 64 with 2048-byte ones. It decides
    // how many files MANY needs before its first cluster is full.
    const std::size_t slots = recovery_check::layoutOf(vorn_test::readBytes(w.image)).entriesPerCluster();

    // The directories come first because the files below go into them. EMPTY gets no file at any
    // point, so a search there ends without a match.
    filler.tool({"mmd", "A:/DOCS", "A:/DOCS/OLD", "A:/DOCS/SUB", "A:/GAMES.OLD", "A:/HIDDIR", "A:/MANY", "A:/EMPTY"});
    // This must run before the first put. The pads leave the free clusters apart from each other,
    // and only files written after that are split up; without it the chains would be contiguous
    // and the test's check for four fragmented files would stop each case.
    filler.makeGaps("A:/PADS", 12, bpc);
    // These fill the gaps, a cluster at a time.
    filler.put("A:/DOCS", {{"A.TXT", 3 * bpc - 100}, {"B.TXT", 3 * bpc}, {"C.DAT", 2 * bpc}});
    // Seven bytes more than two clusters, so the chain has three clusters and the last holds only
    // 7 bytes.
    filler.put("A:/DOCS/OLD", {{"X.TXT", 2 * bpc + 7}});
    // ROOT1.TXT is a single byte and still takes a whole cluster, while ROOT2.DAT fills its two
    // clusters exactly. PRE1.TXT is there to be erased by the first of the earlier runs.
    filler.put("A:", {{"KEEP.TXT", bpc + 5}, {"ROOT1.TXT", 1}, {"ROOT2.DAT", 2 * bpc}, {"PRE1.TXT", 2 * bpc}});
    // OLDLIST.TXT and OLX share their first letters with the directory OLD, so O*.* and OL? match
    // files and a directory together. ZERO.TXT has no data and so no cluster chain, but must still
    // count as an erased file.
    filler.put("A:/DOCS", {{"OLDLIST.TXT", bpc},
                           {"OLX", 10},
                           {"NOARC.TXT", bpc + 1},
                           {"ZERO.TXT", 0},
                           {"RO.TXT", bpc},
                           {"HID.TXT", bpc},
                           {"SYS.TXT", bpc},
                           {"PRE1.TXT", 3 * bpc}});
    filler.put("A:/DOCS/OLD", {{"Y.DAT", 5}, {"PRE1.TXT", bpc + 3}});
    filler.put("A:/DOCS/SUB", {{"S.TXT", 300}});
    filler.put("A:/GAMES.OLD", {{"G.TXT", bpc * 2}});
    filler.put("A:/HIDDIR", {{"H.TXT", 77}});
    std::vector<std::pair<std::string, std::size_t>> many;
    // The entries "." and ".." already take two slots, so the loop stops at slots - 2. With 16
    // slots it makes M1 to M14, and 14 + 2 fills the cluster to its last entry.
    for (std::size_t i = 1; i + 2 <= slots; ++i) {
        // Each file gets a size of its own, from 41 bytes up, so two files mixed up would differ
        // in length as well as in name.
        many.emplace_back("M" + std::to_string(i), 40 + i);
        w.many.push_back("MANY/M" + std::to_string(i));
    }
    filler.put("A:/MANY", many);
    // MANY's first cluster is full by now, so this entry goes into a newly added second cluster.
    // Made any earlier, TARGET would lie in the first cluster and the search for it would not have
    // to follow the directory's chain.
    filler.tool({"mmd", "A:/MANY/TARGET"});
    filler.put("A:/MANY/TARGET", {{"T.TXT", bpc + 9}});
    // One file for each attribute that keeps ERASE away. Each stays in DOCS through the wildcard
    // cases, so a run that took one of them would show in the list of erased files.
    filler.tool({"mattrib", "+r", "A:/DOCS/RO.TXT"});
    filler.tool({"mattrib", "+h", "A:/DOCS/HID.TXT"});
    filler.tool({"mattrib", "+s", "A:/DOCS/SYS.TXT"});
    // Taking the archive bit away leaves the attribute byte at 00h, the second value, besides 20h,
    // with which a file is taken.
    filler.tool({"mattrib", "-a", "A:/DOCS/NOARC.TXT"});
    // A hidden directory can still be entered by name: the HiddenDirectory case expects H.TXT to
    // go, whereas the hidden file HID.TXT stays.
    filler.tool({"mattrib", "+h", "A:/HIDDIR"});

    // Earlier runs: their deleted entries match many patterns below, and
    // their recorded chains must survive every later run.
    for (const std::string path : {"PRE1.TXT", "DOCS/PRE1.TXT", "DOCS/OLD/PRE1.TXT"}) {
        // The image is read anew for each path, because the run before has changed it. Each
        // comparison then sees one run's work alone.
        const FatImage before(w.image);
        // The path is needed in two forms: with slashes for the comparison below, with backslashes
        // for quenz. "DOCS/PRE1.TXT" becomes "A:\DOCS\PRE1.TXT".
        std::string argument = "A:\\" + path;
        std::replace(argument.begin(), argument.end(), '/', '\\');
        const vorn_test::ProcessResult run = recovery_check::runQuenz(env, {argument});
        // EXPECT, not ASSERT, since a function that returns a value cannot use ASSERT. A failure
        // here does not stop the build of the world; sharedSearchWorld looks for it afterwards and
        // then gives no world.
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(recovery_check::checkPromise(before, FatImage(w.image), filler.contents()).erased,
                  std::vector<std::string>{path});
    }
    return w;
}

// ---- Which files a run records, and ERASE deletes -----------------------------------

struct SearchCase {
    // Joined with the geometry's name to make the test's name, so it must be unique in the table
    // and hold letters and digits only.
    const char* name;
    std::string currentDirectory;  // the MCWD line
    std::string argument;
    int exitCode;  // ERASE's, which quenz passes on: 1 where ERASE refused a file named exactly or found none
    std::vector<std::string> erased;  // "MANY/*": every file put into MANY itself
};

// What a search for every file in DOCS takes. RO.TXT, HID.TXT and SYS.TXT are left out for their
// attributes, PRE1.TXT because it is already deleted, OLD and SUB because they are directories. A
// new file in DOCS must be added here, and in docsText if it ends in TXT.
const std::vector<std::string> docsFiles{"DOCS/A.TXT",       "DOCS/B.TXT", "DOCS/C.DAT",   "DOCS/NOARC.TXT",
                                         "DOCS/OLDLIST.TXT", "DOCS/OLX",   "DOCS/ZERO.TXT"};
const std::vector<std::string> docsText{"DOCS/A.TXT", "DOCS/B.TXT", "DOCS/NOARC.TXT", "DOCS/OLDLIST.TXT",
                                        "DOCS/ZERO.TXT"};
const std::vector<std::string> oldFiles{"DOCS/OLD/X.TXT", "DOCS/OLD/Y.DAT"};
// The volume label and the deleted PRE1.TXT do not belong here, nor does VORNFILE.TAB: a wildcard
// over the root must leave it in place.
const std::vector<std::string> rootFiles{"KEEP.TXT", "ROOT1.TXT", "ROOT2.DAT"};
// For rows in which nothing may be erased. Each row that uses it also expects exit code 1, and
// each row that erases something expects 0.
const std::vector<std::string> none{};

// The lists above are copied into the rows while the program starts. Objects of one source file
// are initialised in the order they are written, so the lists must stay above this table; below it
// they would be copied before they had any content.
const std::vector<SearchCase> searchCases{
    // Paths from the root and from the current directory.
    {"RootedWildcard", "A:/", "\\DOCS\\*.TXT", 0, docsText},
    {"RootedWithDrive", "A:/DOCS/OLD", "A:\\DOCS\\*.*", 0, docsFiles},
    {"LowerCase", "A:/", "a:\\docs\\*.dat", 0, {"DOCS/C.DAT"}},
    {"RelativeFromRoot", "A:/", "DOCS\\*.DAT", 0, {"DOCS/C.DAT"}},
    {"RelativeFromSubdirectory", "A:/DOCS", "OLD\\*.*", 0, oldFiles},
    {"RelativeTwoDeep", "A:/DOCS", "OLD\\X.TXT", 0, {"DOCS/OLD/X.TXT"}},
    {"CurrentDirectory", "A:/DOCS/OLD", "*.TXT", 0, {"DOCS/OLD/X.TXT"}},
    {"CurrentDirectoryWithDrive", "A:/DOCS", "A:*.DAT", 0, {"DOCS/C.DAT"}},
    {"CurrentDirectoryIsRoot", "A:/", "*.DAT", 0, {"ROOT2.DAT"}},
    {"DriveAlone", "A:/DOCS/OLD", "A:", 0, oldFiles},
    {"TrailingBackslash", "A:/", "\\DOCS\\OLD\\", 0, oldFiles},
    {"RootAlone", "A:/DOCS", "\\", 0, rootFiles},
    {"RootWildcardFromSubdirectory", "A:/DOCS", "\\*.*", 0, rootFiles},
    // "." and "..".
    {"Dot", "A:/DOCS", ".", 0, docsFiles},
    {"DotAtRoot", "A:/", ".", 0, rootFiles},
    {"DotDot", "A:/DOCS/OLD", "..", 0, docsFiles},
    {"DotDotToRoot", "A:/DOCS", "..", 0, rootFiles},
    {"DotDotAtRoot", "A:/", "..", 1, none},
    {"DotDotBehindPath", "A:/", "\\DOCS\\OLD\\..", 0, docsFiles},
    {"DotBehindPath", "A:/", "\\DOCS\\.", 0, docsFiles},
    {"ParentInPath", "A:/DOCS/OLD", "..\\*.TXT", 0, docsText},
    {"ParentToRootInPath", "A:/DOCS", "..\\*.DAT", 0, {"ROOT2.DAT"}},
    {"ParentAboveRoot", "A:/", "..\\*.*", 1, none},
    {"RootedParentAboveRoot", "A:/DOCS", "\\..\\*.*", 1, none},
    {"TwoParentsAboveRoot", "A:/", "\\DOCS\\..\\..\\*.*", 1, none},
    {"BackToRootAndOn", "A:/", "\\DOCS\\..\\GAMES.OLD\\*.*", 0, {"GAMES.OLD/G.TXT"}},
    {"BackToRootAndMissing", "A:/", "\\DOCS\\..\\OLD\\*.*", 1, none},
    {"DotComponents", "A:/", ".\\DOCS\\.\\*.DAT", 0, {"DOCS/C.DAT"}},
    {"RootedDotOnly", "A:/DOCS", "\\.\\*.DAT", 0, {"ROOT2.DAT"}},
    {"RelativeDotOnlyAtRoot", "A:/", ".\\*.DAT", 0, {"ROOT2.DAT"}},
    {"DotDotComponentBelowRoot", "A:/DOCS/OLD", "..\\..\\GAMES.OLD\\G.TXT", 0, {"GAMES.OLD/G.TXT"}},
    // The current directory as the current-directory file gives it.
    {"CurrentDirectoryWithDots", "A:/DOCS/./OLD/..", "*.DAT", 0, {"DOCS/C.DAT"}},
    {"CurrentDirectoryLeadingDot", "A:/./DOCS", "*.DAT", 0, {"DOCS/C.DAT"}},
    {"CurrentDirectoryMissing", "A:/NOSUCH", "*.*", 1, none},
    {"CurrentDirectoryNotEightThree", "A:/LONGDIRECTORYNAME", "*.*", 1, none},
    {"CurrentDirectoryAboveRoot", "A:/..", "*.*", 1, none},
    // Directories named exactly, and wildcards that match them.
    {"DirectoryNamedExactly", "A:/", "A:\\DOCS\\OLD", 0, oldFiles},
    {"RootDirectoryNamedExactly", "A:/", "DOCS", 0, docsFiles},
    {"DirectoryNamedFromCurrent", "A:/DOCS", "OLD", 0, oldFiles},
    {"DirectoryWithExtension", "A:/", "GAMES.OLD", 0, {"GAMES.OLD/G.TXT"}},
    {"HiddenDirectory", "A:/", "\\HIDDIR", 0, {"HIDDIR/H.TXT"}},
    {"EmptyDirectoryNamed", "A:/", "EMPTY", 1, none},
    {"StarMatchesDirectory", "A:/", "\\DOCS\\O*.*", 0, {"DOCS/OLDLIST.TXT", "DOCS/OLX"}},
    {"QuestionMatchesDirectory", "A:/", "\\DOCS\\OL?", 0, {"DOCS/OLX"}},
    // Exact names and the kinds of entry.
    {"ExactFile", "A:/", "\\DOCS\\B.TXT", 0, {"DOCS/B.TXT"}},
    {"ExactFileWithoutExtension", "A:/DOCS", "OLX", 0, {"DOCS/OLX"}},
    {"ExactFileWithDot", "A:/DOCS", "OLX.", 0, {"DOCS/OLX"}},
    {"AttributeZero", "A:/DOCS", "NOARC.TXT", 0, {"DOCS/NOARC.TXT"}},
    {"EmptyFile", "A:/DOCS", "ZERO.TXT", 0, {"DOCS/ZERO.TXT"}},
    {"ReadOnlyFile", "A:/", "\\DOCS\\RO.TXT", 1, none},
    {"HiddenFile", "A:/", "\\DOCS\\HID.TXT", 1, none},
    {"SystemFile", "A:/", "\\DOCS\\SYS.TXT", 1, none},
    {"VolumeLabel", "A:/", "VORNDISK", 1, none},
    {"DeletedFileOnly", "A:/", "\\DOCS\\PRE1.TXT", 1, none},
    {"TheTableItself", "A:/DOCS", "\\VORNFILE.TAB", 1, none},
    {"QuestionMarks", "A:/", "\\DOCS\\?.TXT", 0, {"DOCS/A.TXT", "DOCS/B.TXT"}},
    // Clusters of a directory, and paths that cannot be followed.
    {"ComponentInSecondCluster", "A:/", "\\MANY\\TARGET\\*.*", 0, {"MANY/TARGET/T.TXT"}},
    {"DirectoryOverTwoClusters", "A:/", "\\MANY\\*.*", 0, {"MANY/*"}},
    {"EmptyDirectory", "A:/", "\\EMPTY\\*.*", 1, none},
    {"MissingComponent", "A:/", "\\NOSUCH\\*.*", 1, none},
    {"MissingInSubdirectory", "A:/", "\\MANY\\NOSUCH\\*.*", 1, none},
    {"PlainFileAsComponent", "A:/", "\\KEEP.TXT\\*.*", 1, none},
    {"NameTooLongForComponent", "A:/", "\\DOCS.TOOLONG\\*.*", 1, none},
    {"NineCharacterComponent", "A:/", "NINECHARS\\X.TXT", 1, none},
    {"TwoBackslashes", "A:/", "\\DOCS\\\\A.TXT", 1, none},
    {"ThreeDotsComponent", "A:/DOCS/OLD", "...\\*.*", 1, none},
    {"TwoDotsInComponent", "A:/", "\\DOCS.A.B\\*.*", 1, none},
    {"SlashInPath", "A:/", "\\DOCS/A.TXT", 1, none},
};

// The three differ in FAT width, sector size and directory entries per cluster. The last has one
// 2048-byte sector per cluster and 256 root entries, which take 256 * 32 = 8192 bytes or four
// sectors; 32768 KiB then hold at most 16384 clusters, a count that fits FAT16.
const std::vector<Geometry> searchGeometries{
    {"Fat12Diskette", {"-F", "12"}, 1440},
    {"Fat16", {"-F", "16"}, 16384},
    {"Fat16Sectors2048", {"-F", "16", "-S", "2048", "-s", "1", "-r", "256"}, 32768},
};

// The world of `geometry`, from the build's cache of worlds (see
// tests/support/world_cache.h), or built here in a folder of its own.
std::optional<SharedWorld> sharedSearchWorld(const Geometry& geometry) {
    const auto blobs = vorn_test::cachedWorld(
        std::string("directory-search-") + geometry.name, [&]() -> std::optional<vorn_test::WorldBlobs> {
            TestEnvironment env;
            Filler filler(env);
            const World world = buildSearchWorld(env, filler, geometry);
            if (::testing::Test::HasFailure()) return std::nullopt;
            vorn_test::WorldBlobs out{{"image", vorn_test::readBytes(world.image)}};
            for (const std::string& m : world.many) out["many:" + m] = {};
            for (const auto& [path, bytes] : filler.contents()) out["file:" + path] = bytes;
            return out;
        });
    if (!blobs) return std::nullopt;
    SharedWorld w;
    for (const auto& [name, bytes] : *blobs) {
        if (name == "image")
            w.image = bytes;
        else if (name.rfind("many:", 0) == 0)
            w.many.push_back(name.substr(5));
        else if (name.rfind("file:", 0) == 0)
            w.contents[name.substr(5)] = bytes.copy();
    }
    return w;
}

class DirectorySearch : public ::testing::TestWithParam<std::tuple<SearchCase, Geometry>> {};

// Runs quenz once on a fresh copy of the world and compares the disk before and after. Three
// things must agree with the row: the exit code, the exact list of files that are gone, and what
// checkPromise verifies on the image bytes.
TEST_P(DirectorySearch, RecordsExactlyWhatEraseDeletes) {
    const auto& [c, geometry] = GetParam();
    const std::optional<SharedWorld> shared = sharedSearchWorld(geometry);
    ASSERT_TRUE(shared.has_value() && !shared->image.empty()) << "the world could not be built";
    TestEnvironment env;
    // Only the path is set here; the file comes into being with writeImageCopy on the next line,
    // which must therefore run before addDrive and the quenz run.
    const World world{env.path("a.img"), shared->many};
    vorn_test::writeImageCopy(world.image, shared->image);
    env.addDrive('A', world.image);
    env.setCurrentDirectory(c.currentDirectory);
    // Read from the shared bytes and not from the file, which quenz is about to change. It is the
    // state that the result is measured against.
    const FatImage before(shared->image);
    // mtools fills the gaps one cluster at a time.
    ASSERT_GE(before.fragmentedFiles(), 4u);

    const vorn_test::ProcessResult result = recovery_check::runQuenz(env, {c.argument});

    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    std::vector<std::string> expected;
    for (const std::string& path : c.erased) {
        if (path == "MANY/*")
            expected.insert(expected.end(), world.many.begin(), world.many.end());
        else
            expected.push_back(path);
    }
    // The two lists are compared element by element, so the order counts; rows and world may name
    // their files in any order.
    std::sort(expected.begin(), expected.end());
    const FatImage after(world.image);
    // Equality works both ways: a file that was missed and a file that was erased in excess both
    // make the lists differ.
    EXPECT_EQ(recovery_check::checkPromise(before, after, shared->contents).erased, expected) << result.out;
    recovery_check::expectClean(world.image);
}

// Combine pairs each case with each geometry, so a new row in either table is run against the
// whole of the other.
INSTANTIATE_TEST_SUITE_P(Cases, DirectorySearch,
                         ::testing::Combine(::testing::ValuesIn(searchCases), ::testing::ValuesIn(searchGeometries)),
                         [](const ::testing::TestParamInfo<std::tuple<SearchCase, Geometry>>& row) {
                             // Gives names such as "RootedWildcard_Fat16", by which a single
                             // pairing can be chosen with a test filter.
                             return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
                         });

// ---- Name patterns ---------------------------------------------------------------------

std::string patternText(const quenz::NamePattern& p) { return std::string(p.begin(), p.end()); }

// Copies eleven characters whatever the length of the text, so the text must have at least that
// many; shorter names in the tables are padded with blanks.
quenz::NamePattern patternOf(const std::string& text) {
    quenz::NamePattern p{};
    std::copy_n(text.begin(), p.size(), p.begin());
    return p;
}

struct PatternCase {
    const char* name;
    std::string argument;                // the whole argument, split and checked as a run does
    std::optional<std::string> pattern;  // eleven characters; empty: no 8.3 pattern, handed to ERASE
};

class BuildPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(BuildPattern, GivesTheElevenPositionsOrRefuses) {
    const PatternCase& c = GetParam();
    quenz::RunState state;
    quenz::splitArgument(state, c.argument);
    const bool taken = quenz::takeFileName(state);
    ASSERT_EQ(taken, c.pattern.has_value());
    if (!taken) return;
    quenz::checkPath(state);
    quenz::buildPattern(state);
    EXPECT_EQ(patternText(state.searchPattern), *c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildPattern,
                         ::testing::Values(PatternCase{"NameAndExtension", "\\SUB\\LETTER.TXT", "LETTER  TXT"},
                                           PatternCase{"EightAndThree", "ABCDEFGH.EXT", "ABCDEFGHEXT"},
                                           PatternCase{"StarDotStar", "*.*", "???????????"},
                                           PatternCase{"NameAlone", "NAME", "NAME       "},
                                           PatternCase{"NameAndDot", "NAME.", "NAME       "},
                                           PatternCase{"Wildcards", "A?*.?X", "A????????X "},
                                           PatternCase{"AfterStarIgnored", "A*B.T*Q", "A???????T??"},
                                           PatternCase{"Dot", ".", ".          "},
                                           PatternCase{"DotDot", "..", ".       .  "},
                                           PatternCase{"NothingBehindBackslash", "C:\\DOCS\\", "*       *  "},
                                           PatternCase{"DriveAlone", "C:", "*       *  "},
                                           PatternCase{"FirstCharacterE5",
                                                       "\xE5"
                                                       "H8XK?F",
                                                       "\x05"
                                                       "H8XK?F    "},
                                           PatternCase{"ExtensionWithoutName", ".TXT", std::nullopt},
                                           PatternCase{"NameTooLongWithStar", "*XXXXXXXXX.TXT", std::nullopt},
                                           PatternCase{"ExtensionTooLongWithStar", "*.TXT*", std::nullopt},
                                           PatternCase{"ExtensionStarTooLong", "*.T*XXXXX", std::nullopt},
                                           PatternCase{"StarDotStarTooLong", "*.*XXXX", std::nullopt},
                                           PatternCase{"TrailingDotAfterWildcards", "*.*.", std::nullopt},
                                           PatternCase{"SecondDot", "A.B.C", std::nullopt},
                                           PatternCase{"ForbiddenCharacter", "A+B.TXT", std::nullopt}),
                         caseName<PatternCase>);

// A name far longer than its positions is no pattern at all.
TEST(BuildPattern, RefusesPartsLongerThanTheirPositions) {
    quenz::RunState state;
    quenz::splitArgument(state, std::string(300, 'N') + "." + std::string(300, 'E'));
    ASSERT_GT(state.namePart.size(), 8u);
    ASSERT_GT(state.extensionPart.size(), 4u);
    EXPECT_FALSE(quenz::takeFileName(state));
}

struct ComponentCase {
    const char* name;
    std::string directoryPart;
    std::vector<std::string> patterns;  // one per component, then eleven blanks
    // Must be as long as the list of patterns, since the test reads both with the same index.
    std::vector<bool> unfit;
};

class NextComponent : public ::testing::TestWithParam<ComponentCase> {};

// What the pattern holds both for an unfit component and at the end of the path. Only
// componentUnfit tells the two apart: true for the first, false for the second.
const std::string blank(11, ' ');

TEST_P(NextComponent, TakesOneComponentAtATime) {
    const ComponentCase& c = GetParam();
    quenz::RunState state;
    state.directoryPart = c.directoryPart;  // a fresh state takes its first component first
    for (std::size_t i = 0; i < c.patterns.size(); ++i) {
        quenz::nextComponent(state);
        EXPECT_EQ(patternText(state.searchPattern), c.patterns[i]) << "component " << i;
        EXPECT_EQ(state.componentUnfit, c.unfit[i]) << "component " << i;
    }
    EXPECT_GE(state.componentCursor, c.directoryPart.size());
    quenz::nextComponent(state);
    EXPECT_EQ(patternText(state.searchPattern), "           ");
    EXPECT_FALSE(state.componentUnfit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextComponent,
    ::testing::Values(
        ComponentCase{"Plain", "SUB\\", {"SUB        "}, {false}},
        ComponentCase{"WithExtension", "GAMES.OLD\\A.B\\", {"GAMES   OLD", "A       B  "}, {false, false}},
        ComponentCase{"Dots", ".\\..\\X\\", {".          ", "..         ", "X          "}, {false, false, false}},
        ComponentCase{
            "NoTrailingBackslash", "A\\B\\.", {"A          ", "B          ", ".          "}, {false, false, false}},
        ComponentCase{"FirstCharacterE5",
                      "\xE5"
                      "SUB\\",
                      {"\x05"
                       "SUB       "},
                      {false}},
        ComponentCase{"NameTooLong", "LONGDIRECTORYNAME\\X\\", {blank, "X          "}, {true, false}},
        ComponentCase{"ExtensionTooLong", "NAME.EXTRA\\", {blank}, {true}},
        ComponentCase{"SecondDot", "A.B.C\\", {blank}, {true}}, ComponentCase{"ThreeDots", "...\\", {blank}, {true}},
        ComponentCase{"NoNameBeforeDot", ".X\\", {blank}, {true}}, ComponentCase{"Blank", "A B\\", {blank}, {true}},
        ComponentCase{"Wildcard", "D*\\", {blank}, {true}}),
    caseName<ComponentCase>);

// A component far longer than the pattern, as a current directory might
// give it, never writes past the eleven positions (checked under the
// sanitizers too).
TEST(NextComponent, KeepsToElevenPositionsWhateverTheComponent) {
    quenz::RunState state;
    // The first component is 250 + 1 + 5 = 256 characters long, the second is 255 dots with no
    // backslash behind it; with the one separator the whole path has 512 characters.
    state.directoryPart = std::string(250, 'D') + "." + std::string(5, 'E') + "\\" + std::string(255, '.');
    quenz::nextComponent(state);
    EXPECT_EQ(patternText(state.searchPattern), blank);
    EXPECT_TRUE(state.componentUnfit);
    quenz::nextComponent(state);
    EXPECT_TRUE(state.componentUnfit);
    // The path has 512 characters and ends without a backslash, so the cursor stands at 513, one
    // past the end. A later call must compare it with the length before reading anything there.
    EXPECT_EQ(state.componentCursor, state.directoryPart.size() + 1);
}

struct MatchCase {
    const char* name;
    std::string pattern;  // eleven characters
    std::string entry;    // eleven characters
    bool matches;
    // The flags are expected for rows that do not match as well: in QuestionIsOneCharacter the '?'
    // meets a B and sets questionSeen before the next position, blank against C, ends the
    // comparison.
    bool nameStar, extensionStar, questionSeen;
};

class MatchEntry : public ::testing::TestWithParam<MatchCase> {};

// The name is compared first, and the extension only if the name fits, so after a failed name
// extensionStar must still be false.
TEST_P(MatchEntry, ComparesNameThenExtension) {
    const MatchCase& c = GetParam();
    quenz::RunState state;
    state.searchPattern = patternOf(c.pattern);
    // A path below the root. The ".." rows depend on it: with "\" alone, the same pattern matches
    // nothing, as a test further down shows.
    state.directoryPart = "\\SUB\\";
    // A directory entry has 32 bytes, the name in the first eight and the extension in the next
    // three. The rest stays zero here because the comparison concerns the first eleven only.
    std::array<std::uint8_t, 32> entry{};
    std::copy_n(c.entry.begin(), 11, entry.begin());
    const bool matches = quenz::matchName(state, entry.data()) && quenz::matchExtension(state, entry.data());
    EXPECT_EQ(matches, c.matches);
    EXPECT_EQ(state.nameStar, c.nameStar);
    EXPECT_EQ(state.extensionStar, c.extensionStar);
    EXPECT_EQ(state.questionSeen, c.questionSeen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchEntry,
    ::testing::Values(MatchCase{"Exact", "LETTER  TXT", "LETTER  TXT", true, false, false, false},
                      MatchCase{"OtherExtension", "LETTER  TXT", "LETTER  DAT", false, false, false, false},
                      MatchCase{"QuestionMatchesBlank", "A?         ", "A          ", true, false, false, true},
                      MatchCase{"QuestionMatchesLetter", "A?         ", "AB         ", true, false, false, true},
                      MatchCase{"QuestionIsOneCharacter", "A?         ", "ABC        ", false, false, false, true},
                      MatchCase{"StarEndsName", "A*Z     TXT", "ANYTHINGTXT", true, true, false, false},
                      MatchCase{"StarNeedsItsPrefix", "A*      TXT", "BA      TXT", false, false, false, false},
                      MatchCase{"StarExtension", "X       *  ", "X       DAT", true, false, true, false},
                      MatchCase{"BothStars", "*       *  ", "ANY     EXT", true, true, true, false},
                      MatchCase{"EqualWildcardCharacters", "A?      *  ", "A?      *  ", true, false, false, false},
                      MatchCase{"NameAloneNeedsBlankExtension", "NAME       ", "NAME    TXT", false, false, false,
                                false},
                      MatchCase{"DotIsEveryFile", ".          ", "ANY     EXT", true, true, true, false},
                      MatchCase{"DotDotIsParentEntry", ".       .  ", "..         ", true, false, false, false},
                      MatchCase{"DotDotNotSelf", ".       .  ", ".          ", false, false, false, false}),
    caseName<MatchCase>);

// The comparison against its plain definition, one position after the
// other, over many patterns and entries drawn from letters, blanks, '?',
// '*', and bytes with the top bit set or clear around them (E5h, BFh, AAh,
// FFh, 00h, 7Fh, 3Fh^80h), so that every position decides once in a while:
// the result, where a '*' ended each part, and whether a '?' met another
// character before the comparison ended.
TEST(MatchEntry, AgreesWithAComparisonByteByByte) {
    struct Outcome {
        bool matches = false, nameStar = false, extensionStar = false, questionSeen = false;
        bool operator==(const Outcome&) const = default;
    };
    // The yardstick, kept plain on purpose of being easy to check by eye. It must not call any
    // quenz function, or an error could appear on both sides and go unnoticed.
    const auto oneByOne = [](const quenz::NamePattern& pattern, const std::array<std::uint8_t, 32>& entry) {
        Outcome o;
        // Compares one part and says whether it fits. Equality is tested first, then '?', which
        // lets any byte pass and is noted, then '*', which ends the part as fitting whatever
        // follows. Any other difference ends it as not fitting.
        const auto part = [&](std::size_t from, std::size_t count, bool& star) {
            for (std::size_t i = from; i < from + count; ++i) {
                if (entry[i] == pattern[i]) continue;
                if (pattern[i] == '?') {
                    o.questionSeen = true;
                    continue;
                }
                if (pattern[i] != '*') return false;
                star = true;
                return true;
            }
            return true;
        };
        // The && leaves the extension out when the name fails, the same as in the tested call
        // below; without that the expected extensionStar could be true where quenz leaves it
        // false.
        o.matches = part(0, 8, o.nameStar) && part(8, 3, o.extensionStar);
        return o;
    };
    // BFh is '?' (3Fh) and AAh is '*' (2Ah) with the top bit set. A comparison that lost the top
    // bit would take them for wildcards, and these bytes would bring it to light.
    const std::uint8_t patternBytes[] = {'A', 'B', ' ', '?', '*', 0xE5, 0xBF, 0xAA};
    const std::uint8_t entryBytes[] = {'A', 'B', ' ', '?', '*', 0xE5, 0xBF, 0xAA, 0xFF, 0x00, 0x7F};
    // The fixed seed makes each run draw the same patterns and entries, so a failure can be
    // repeated. The remainders below are used in place of a library distribution, whose results
    // may differ between standard libraries.
    std::mt19937 random(20261224);
    quenz::RunState state;
    for (int round = 0; round < 200000; ++round) {
        quenz::NamePattern pattern{};
        std::array<std::uint8_t, 32> entry{};
        // An entry byte is the pattern's own two times in three, and by chance in some other
        // draws. All eleven are equal in about one round of fifty, which leaves thousands of
        // rounds that get to the last position.
        for (std::size_t i = 0; i < 11; ++i) {
            pattern[i] = patternBytes[random() % std::size(patternBytes)];
            // Mostly the pattern's own byte, so that comparisons go on far.
            entry[i] = random() % 3 != 0 ? pattern[i] : entryBytes[random() % std::size(entryBytes)];
        }
        if (pattern[0] == '.') pattern[0] = 'A';  // the special forms have tests of their own
        state.searchPattern = pattern;
        // The state serves all rounds, and the comparison sets these flags without clearing them
        // first, so each round has to start them at false.
        state.questionSeen = state.nameStar = state.extensionStar = false;
        Outcome got;
        got.matches = quenz::matchName(state, entry.data()) && quenz::matchExtension(state, entry.data());
        got.nameStar = state.nameStar;
        got.extensionStar = state.extensionStar;
        got.questionSeen = state.questionSeen;
        const Outcome want = oneByOne(pattern, entry);
        // Stops at the first difference and prints both names, bytes above 7Fh included, instead
        // of adding a message for each later round.
        ASSERT_EQ(got, want) << "pattern " << ::testing::PrintToString(pattern) << " entry "
                             << ::testing::PrintToString(std::vector<std::uint8_t>(entry.begin(), entry.begin() + 11));
    }
}

TEST(MatchEntry, DotDotInTheRootMatchesNothing) {
    quenz::RunState state;
    state.searchPattern = quenz::parentArgumentPattern;
    // A single backslash stands for the root, which has no parent. Neither of the two dot entries
    // may then be taken for the target, and parentTarget and the pattern must stay as they were.
    state.directoryPart = "\\";
    for (const std::string& name : {std::string("..         "), std::string(".          ")}) {
        std::array<std::uint8_t, 32> entry{};
        std::copy_n(name.begin(), 11, entry.begin());
        EXPECT_FALSE(quenz::matchName(state, entry.data()) && quenz::matchExtension(state, entry.data())) << name;
    }
    EXPECT_FALSE(state.parentTarget);
    EXPECT_EQ(state.searchPattern, quenz::parentArgumentPattern);
}

TEST(MatchEntry, QuestionSeenStaysForTheRun) {
    quenz::RunState state;
    state.searchPattern = patternOf("A?      TXT");
    std::array<std::uint8_t, 32> entry{};
    const std::string first = "AB      TXT";
    std::copy_n(first.begin(), 11, entry.begin());
    // The '?' meets a B here, which sets questionSeen. Only the name is compared, as that is
    // enough to set the flag.
    ASSERT_TRUE(quenz::matchName(state, entry.data()));
    state.searchPattern = patternOf("EXACT   TXT");
    const std::string second = "EXACT   TXT";
    std::copy_n(second.begin(), 11, entry.begin());
    EXPECT_TRUE(quenz::matchName(state, entry.data()) && quenz::matchExtension(state, entry.data()));
    // The second pattern holds no '?', so the flag can only come from the first comparison. Code
    // that asks for it later learns about the whole run and not about the last entry.
    EXPECT_TRUE(state.questionSeen);
}

struct PathCase {
    const char* name;
    std::string argument;
    // The parts as checkPath leaves them: the directory part without its leading backslash, which
    // lives on as rootAnchored, and the extension without its dot.
    std::string directoryPart, namePart, extensionPart;
    bool rootAnchored;
};

class CheckPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CheckPath, NormalisesTheParts) {
    const PathCase& c = GetParam();
    quenz::RunState state;
    quenz::splitArgument(state, c.argument);
    quenz::checkPath(state);
    EXPECT_EQ(state.directoryPart, c.directoryPart);
    EXPECT_EQ(state.namePart, c.namePart);
    EXPECT_EQ(state.extensionPart, c.extensionPart);
    EXPECT_EQ(state.rootAnchored, c.rootAnchored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPath,
    ::testing::Values(PathCase{"Rooted", "\\SUB\\LETTER.TXT", "SUB\\", "LETTER", "TXT", true},
                      PathCase{"RootedFileOnly", "\\X.TXT", "", "X", "TXT", true},
                      PathCase{"Relative", "A\\B\\X", "A\\B\\", "X", "", false},
                      PathCase{"ComponentWithExtension", "GAMES.OLD\\X.TXT", "GAMES.OLD\\", "X", "TXT", false},
                      PathCase{"EightAndThreeComponent", "ABCDEFGH.EXT\\X.TXT", "ABCDEFGH.EXT\\", "X", "TXT", false},
                      PathCase{"DotComponents", ".\\..\\X", ".\\..\\", "X", "", false},
                      PathCase{"NameAndDot", "NAME.", "", "NAME", "", false},
                      PathCase{"Dot", "C:.", "", ".", "", false}, PathCase{"DotDot", "..", "", ".", ".", false}),
    caseName<PathCase>);

// A slash is no separator of directories: the directory part "/DOCS/" is no
// 8.3 path, and the argument goes to ERASE, which refuses it.
TEST(CheckPath, SlashesGoToErase) {
    TestEnvironment env;
    setenv("COMSPEC", "/bin/true", 1);  // put back by the environment's end
    quenz::RunState state;
    quenz::splitArgument(state, "/DOCS/X");
    try {
        quenz::checkPath(state);
        ADD_FAILURE() << "the check came back";
    } catch (const quenz::RunStopped& stopped) {
        EXPECT_EQ(stopped.end, quenz::RunEnd::handedToErase);
    }
}

// ---- The selection rules, on a crafted root sector ------------------------------------

// One entry of the crafted sector: its eleven name bytes (byte 0 may be E5h
// or 00h), its attribute, and optionally a first cluster of 0.
struct Crafted {
    std::string name;
    // The FAT attribute bits: 01h read-only, 02h hidden, 04h system, 08h volume label, 10h
    // directory, 20h archive.
    std::uint8_t attributes;
    // In a ".." entry a first cluster of 0 means that the parent is the root directory, which has
    // no cluster number on FAT12 and FAT16.
    bool clusterZero = false;
};

struct SelectionCase {
    const char* name;
    std::string argument;
    std::vector<Crafted> entries;
    std::set<std::size_t> recorded;           // entries whose chains reach the table
    std::optional<std::size_t> descendsTo{};  // the entry whose directory became the target
    bool toRoot = false;                      // the root became the target
};

// A diskette whose root holds one two-cluster file per crafted entry, its
// entries then rewritten; the run's state set up as the recording pass has
// it (FAT window loaded, the whole table in its window, all zero).
class CraftedRoot {
public:
    explicit CraftedRoot(const std::vector<Crafted>& entries) {
        image_ = env_.makeImage("a.img", {"-F", "12"}, 1440);
        env_.addDrive('A', image_);
        env_.setCurrentDirectory("A:/");
        Filler filler(env_);
        std::vector<std::pair<std::string, std::size_t>> files;
        for (std::size_t i = 0; i < entries.size(); ++i) files.emplace_back("F" + std::to_string(i), 1024);
        filler.put("A:", files);
        Bytes bytes = vorn_test::readBytes(image_);
        const FatImage original(bytes);
        const std::vector<recovery_check::Entry> root = original.directory(0, "");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            chains_.push_back(original.chain(root[i].start()));
            clusters_.push_back(root[i].start());
            std::uint8_t* e = bytes.data() + root[i].offset;
            std::copy_n(entries[i].name.begin(), 11, e);
            e[11] = entries[i].attributes;
            if (entries[i].clusterZero) dos::store16(e + 26, 0);
        }
        vorn_test::writeBytes(image_, bytes);

        EXPECT_EQ(dos::startDos(), std::nullopt);
        EXPECT_TRUE(quenz::readGeometry(state, state.targetDrive));
        quenz::loadFirstFatWindow(state);
        // The table's one window, all zero, stands as read.
        state.currentTableWindow = 1;
    }

    // Whether every cluster of entry i's original chain has a link in the
    // table window, and none is left out.
    std::optional<bool> recorded(std::size_t i) const {
        // The table starts out all zero, so a link other than zero means that the cluster was
        // recorded. With two clusters per file, 0 gives false and 2 gives true; 1 gives an empty
        // result, which equals neither expected value and so fails the test.
        std::size_t linked = 0;
        for (std::uint32_t k : chains_[i])
            if (recovery_check::linkIn(state.tableWindow.data(), k, true) != 0) ++linked;
        if (linked == 0) return false;
        if (linked == chains_[i].size()) return true;
        return std::nullopt;
    }
    std::uint16_t cluster(std::size_t i) const { return clusters_[i]; }
    TestEnvironment& env() { return env_; }

    quenz::RunState state;

private:
    TestEnvironment env_;
    fs::path image_;
    std::vector<std::vector<std::uint32_t>> chains_;
    std::vector<std::uint16_t> clusters_;
};

class SelectFiles : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectFiles, TakesPlainFilesAndOneDirectory) {
    const SelectionCase& c = GetParam();
    CraftedRoot root(c.entries);
    quenz::RunState& state = root.state;
    // The argument names a subdirectory, so that "." and ".." are those of
    // one; its sector is the crafted one.
    quenz::splitArgument(state, "\\SUB\\" + c.argument);
    ASSERT_TRUE(quenz::takeFileName(state));
    quenz::checkPath(state);
    quenz::buildPattern(state);
    quenz::rootPrefix(state);
    ASSERT_EQ(state.directoryPart, "\\SUB\\");
    state.scanSector = state.geometry.firstRootSector;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();

    quenz::selectFiles(state);

    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    for (std::size_t i = 0; i < c.entries.size(); ++i)
        EXPECT_EQ(root.recorded(i), std::optional<bool>(c.recorded.count(i) != 0)) << "entry " << i;
    EXPECT_EQ(state.descendPending, c.descendsTo.has_value());
    EXPECT_EQ(state.atRoot, c.toRoot);
    EXPECT_EQ(state.directoryTaken, c.descendsTo || c.toRoot);
    if (state.directoryTaken) {
        // From now on every file of the new target.
        EXPECT_EQ(state.searchPattern[0], '*');
        EXPECT_EQ(state.searchPattern[8], '*');
        EXPECT_TRUE(state.scanDone);
        EXPECT_EQ(state.scanSector, state.geometry.rootEndSector);
    }
    if (c.descendsTo) {
        EXPECT_EQ(state.currentCluster, root.cluster(*c.descendsTo));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectFiles,
    ::testing::Values(
        SelectionCase{"AttributeDecides",
                      "*.*",
                      {{"F0         ", 0x20},
                       {"F1         ", 0x00},
                       {"F2         ", 0x21},
                       {"F3         ", 0x01},
                       {"F4         ", 0x22},
                       {"F5         ", 0x24},
                       {"F6         ", 0x08},
                       {"F7         ", 0x60},
                       {"F8         ", 0x10},
                       {"F9         ", 0x20}},
                      {0, 1, 9}},
        SelectionCase{"DeletedEntry",
                      "*.TXT",
                      {{"\xE5"
                        "OO     TXT",
                        0x20},
                       {"FOO     TXT", 0x20}},
                      {1}},
        SelectionCase{"NeverUsedEndsTheDirectory",
                      "*.TXT",
                      {{"A       TXT", 0x20}, {std::string(1, '\0') + "       TXT", 0x20}, {"B       TXT", 0x20}},
                      {0}},
        SelectionCase{"ExactNameEndsTheScan", "A.TXT", {{"A       TXT", 0x20}, {"A       TXT", 0x20}}, {0}},
        SelectionCase{"ExactNamePassesOverOthers",
                      "A.TXT",
                      {{"A       TXT", 0x22},
                       {"A       TXT", 0x21},
                       {"A       TXT", 0x08},
                       {"A       TXT", 0x20},
                       {"A       TXT", 0x20}},
                      {3}},
        SelectionCase{"QuestionMarkScansOn",
                      "A?.TXT",
                      {{"A       TXT", 0x20}, {"AB      TXT", 0x20}, {"ABC     TXT", 0x20}, {"AB      TXT", 0x20}},
                      {0, 1, 3}},
        SelectionCase{
            "StarScansOn", "A*Z.TXT", {{"A       TXT", 0x20}, {"ANYTHINGTXT", 0x00}, {"BA      TXT", 0x20}}, {0, 1}},
        SelectionCase{"NameAlone", "NAME", {{"NAME    TXT", 0x20}, {"NAME       ", 0x20}}, {1}},
        SelectionCase{"Dot", ".", {{".          ", 0x10}, {"X       TXT", 0x20}, {"Y          ", 0x00}}, {1, 2}},
        SelectionCase{"DirectoryNamedExactly",
                      "DIR",
                      {{"DIR     TXT", 0x20}, {"DIR        ", 0x10}, {"DIR        ", 0x20}},
                      {},
                      1},
        SelectionCase{"HiddenDirectoryNamed", "DIR", {{"DIR        ", 0x12}}, {}, 0},
        SelectionCase{"LabelWithDirectoryBit", "DIR", {{"DIR        ", 0x18}, {"DIR        ", 0x20}}, {1}},
        SelectionCase{"StarMatchesDirectory", "D*", {{"DIR        ", 0x10}, {"DATA       ", 0x20}}, {1}},
        SelectionCase{"QuestionMatchesDirectory", "DI?", {{"DIR        ", 0x10}, {"DIX        ", 0x20}}, {1}},
        SelectionCase{
            "ParentBelowRoot", "..", {{".          ", 0x10}, {"..         ", 0x10}, {"X          ", 0x20}}, {}, 1},
        SelectionCase{"ParentIsRoot",
                      "..",
                      {{".          ", 0x10}, {"..         ", 0x10, true}, {"X          ", 0x20}},
                      {},
                      std::nullopt,
                      true}),
    caseName<SelectionCase>);

// ---- Damaged directory chains ----------------------------------------------------------

// A diskette with a subdirectory LOOP whose first cluster is full of files,
// so that a scan of it goes on to the chain: made once, and each case
// damages its own copy. Runs quenz on it (with the project's ERASE) and
// reads the outcome from the image.
void fillLoop(TestEnvironment& maker) {
    Filler filler(maker);
    filler.tool({"mmd", "A:/LOOP"});
    std::vector<std::pair<std::string, std::size_t>> files;
    for (int i = 0; i < 14; ++i) files.emplace_back("L" + std::to_string(i), 600);
    filler.put("A:/LOOP", files);
}

class DamagedDirectory {
public:
    DamagedDirectory() {
        image_ = vorn_test::sharedImage(env_, "damaged-directory", "a.img", {"-F", "12"}, 1440, fillLoop);
        env_.addDrive('A', image_);
        env_.setCurrentDirectory("A:/");
        bytes_ = vorn_test::readBytes(image_);
        const FatImage original(bytes_);
        for (const recovery_check::Entry& e : original.directory(0, ""))
            if (e.isDirectory()) {
                loop_ = e.start();
                loopEntry_ = e.offset;
            }
        EXPECT_EQ(original.chain(loop_).size(), 1u);
        for (const recovery_check::Entry& e : original.directory(loop_, "LOOP/"))
            if (!e.isDotEntry()) {
                files_.push_back(e.offset);
                chains_.push_back(original.chain(e.start()));
                for (std::uint32_t k : chains_.back()) links_[k] = original.link(k);
            }
        EXPECT_EQ(chains_.size(), 14u);
    }

    // The link from LOOP's cluster (in the first FAT, which quenz reads)
    // becomes `link`; empty: back to that cluster itself.
    void linkFrom(std::optional<std::uint32_t> link) {
        const Layout l = FatImage(bytes_).layout();
        const auto fat =
            bytes_.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{l.reservedSectors} * l.bytesPerSector);
        Bytes first(fat, fat + static_cast<std::ptrdiff_t>(std::uint64_t{l.sectorsPerFat} * l.bytesPerSector));
        recovery_check::setLinkIn(first, loop_, link.value_or(loop_), true);
        std::copy(first.begin(), first.end(), fat);
        vorn_test::writeBytes(image_, bytes_);
    }

    // LOOP's entry names a first cluster one past the drive's last.
    void startPastTheLastCluster() {
        const FatImage original(bytes_);
        dos::store16(bytes_.data() + loopEntry_ + 26, static_cast<std::uint16_t>(original.layout().clusterCount + 2));
        vorn_test::writeBytes(image_, bytes_);
    }

    // The program, answering Y.
    vorn_test::ProcessResult run(const std::string& argument) { return recovery_check::runQuenz(env_, {argument}); }
    // The same run in this process, which also tells how it ended.
    quenz_test::RunOutcome runHere(const std::string& argument) {
        EXPECT_EQ(dos::startDos(), std::nullopt);
        setenv("COMSPEC", vorn_test::programPath("command.com").c_str(), 1);  // put back by the environment's end
        return quenz_test::runQuenzHere({argument});
    }

    // The files of LOOP whose whole chain the table now holds.
    std::size_t chainsRecorded() const {
        const FatImage after(image_);
        Bytes table;
        for (const recovery_check::Entry& e : after.directory(0, ""))
            if (e.path == "VORNFILE.TAB") table = after.contentOf(e);
        if (table.empty()) return 0;
        std::size_t n = 0;
        for (const std::vector<std::uint32_t>& chain : chains_)
            if (std::all_of(chain.begin(), chain.end(), [&](std::uint32_t k) {
                    return recovery_check::linkIn(table.data(), k, true) == links_.at(k);
                }))
                ++n;
        return n;
    }

    // The files of LOOP that ERASE deleted.
    std::size_t filesErased() const {
        const Bytes after = vorn_test::readBytes(image_);
        return static_cast<std::size_t>(
            std::count_if(files_.begin(), files_.end(), [&](std::uint64_t at) { return after[at] == 0xE5; }));
    }

private:
    TestEnvironment env_;
    fs::path image_;
    Bytes bytes_;  // before the run
    std::uint16_t loop_ = 0;
    std::uint64_t loopEntry_ = 0;
    std::vector<std::uint64_t> files_;  // where LOOP's entries lie
    std::vector<std::vector<std::uint32_t>> chains_;
    std::map<std::uint32_t, std::uint32_t> links_;  // the FAT links of those chains
};

struct DamageCase {
    const char* name;
    // FF0h is 4080, far above the highest cluster number of a 1440 KiB diskette, and 1 lies below
    // the lowest, since clusters are numbered from 2.
    std::optional<std::uint32_t> link;  // empty: back to the directory's own cluster
};

class DamagedChain : public ::testing::TestWithParam<DamageCase> {};

// The scan of LOOP ends where its chain stops naming clusters of the drive
// (or comes back), having read no sector outside the drive: every file's
// chain is recorded, and ERASE deletes them all.
TEST_P(DamagedChain, SelectionEndsWithoutReadingOutside) {
    DamagedDirectory directory;
    directory.linkFrom(GetParam().link);

    const vorn_test::ProcessResult result = directory.run("A:\\LOOP\\*.*");

    EXPECT_EQ(result.out.find("access"), std::string::npos) << "a sector outside the drive was read: " << result.out;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(directory.chainsRecorded(), 14u) << result.out;
    EXPECT_EQ(directory.filesErased(), 14u) << result.out;
}

// A component that the damaged directory does not hold ends the walk; the
// argument goes to ERASE unrecorded, which finds no such path.
TEST_P(DamagedChain, MissingComponentIsHandedToErase) {
    DamagedDirectory directory;
    directory.linkFrom(GetParam().link);

    const quenz_test::RunOutcome result = directory.runHere("A:\\LOOP\\NOSUCH\\*.*");

    EXPECT_EQ(result.end, quenz::RunEnd::handedToErase) << result.out;
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.out.find("Path not found"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("access"), std::string::npos) << result.out;
    EXPECT_EQ(directory.chainsRecorded(), 0u);
    EXPECT_EQ(directory.filesErased(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedChain,
                         ::testing::Values(DamageCase{"LoopsBack", std::nullopt},
                                           DamageCase{"LinkBeyondLastCluster", 0xFF0},
                                           DamageCase{"LinkToReservedCluster", 1}),
                         caseName<DamageCase>);

// LOOP named exactly becomes the target; its first cluster lies past the
// drive's last, so its scan reads nothing and records nothing.
TEST(DamagedChain, StartBeyondLastClusterReadsNothing) {
    DamagedDirectory directory;
    directory.startPastTheLastCluster();

    const vorn_test::ProcessResult result = directory.run("A:\\LOOP");

    EXPECT_EQ(result.out.find("access"), std::string::npos) << "a sector outside the drive was read: " << result.out;
    EXPECT_EQ(directory.chainsRecorded(), 0u) << result.out;
    EXPECT_EQ(directory.filesErased(), 0u) << result.out;
}

}  // namespace
