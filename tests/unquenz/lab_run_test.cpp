// SPDX-License-Identifier: MIT
// unquenz as labs run it over many images: an image named by -i (at an
// offset, read-only, as an ordinary user), a whole tree with /S, the count
// after /ALL, the report of --json checked against the files it names, and
// no question about a guess without a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/fat_image.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::caseName;
using vorn_test::ProcessResult;
using vorn_test::rows_by_name::PrintTo;

std::string bytesOf(char seed, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 5 + i / 509);
    return s;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The names in the first column of unquenz's list lines.
std::set<std::string> listedNames(const std::string& out) {
    std::set<std::string> names;
    for (const std::string& line : linesOf(out))
        if (line.find("  recoverable") != std::string::npos) names.insert(line.substr(0, line.find(' ')));
    return names;
}

// A diskette in A: with a tree erased through quenz (ROOT.TXT, SUB\ONE.TXT,
// SUB\DEEP\TWO.BIN, the table holding their chains) and GUESS.DAT deleted
// by mtools, without a record: a guess.
class LabRun : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = env_.makeImage("a.img", {"-F", "12"}, 1440);
        env_.addDrive('A', image_);
        env_.setCurrentDirectory("A:/");
        env_.makeDirectory("A:/SUB");
        env_.makeDirectory("A:/SUB/DEEP");
        for (const auto& [path, bytes] : files) env_.putFile(path, bytes);
        env_.putFile("A:/GUESS.DAT", bytesOf('g', 1100));
        for (const char* name : {"A:\\ROOT.TXT", "A:\\SUB\\ONE.TXT", "A:\\SUB\\DEEP\\TWO.BIN"})
            ASSERT_EQ(run({vorn_test::programPath("quenz").string(), name}).exitCode, 0) << name;
        ASSERT_EQ(env_.run({"mdel", "A:/GUESS.DAT"}).exitCode, 0);
        fs::create_directory(env_.path("out"));
    }

    ProcessResult run(std::vector<std::string> argv, const std::string& input = "") { return env_.run(argv, input); }
    ProcessResult unquenz(const std::vector<std::string>& arguments, const std::string& input = "") {
        std::vector<std::string> argv{vorn_test::programPath("unquenz").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, input);
    }

    const std::map<std::string, std::string> files{{"A:/ROOT.TXT", bytesOf('r', 700)},
                                                   {"A:/SUB/ONE.TXT", bytesOf('o', 1500)},
                                                   {"A:/SUB/DEEP/TWO.BIN", bytesOf('t', 3000)}};
    vorn_test::TestEnvironment env_;
    fs::path image_;
};

// The whole tree copied out: each file into the folder of its directory,
// the count last, and a report whose every line is a JSON object with the
// fields labs read, its sha256 values those of the files written.
TEST_F(LabRun, ReportOfAWholeTreeMatchesTheFilesWritten) {
    const std::string report = env_.path("report.jsonl").string();
    const std::vector<std::uint8_t> before = vorn_test::readBytes(image_);
    const ProcessResult r = unquenz({"A:\\", "/S", "/ALL", "/TO:" + env_.path("out").string(), "--json=" + report});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "4 files recovered, 0 not.") << r.out;
    EXPECT_EQ(vorn_test::readBytes(image_), before) << "/TO: changed the image";
    const std::map<std::string, std::string> copies{{"out/#OOT.TXT", files.at("A:/ROOT.TXT")},
                                                    {"out/SUB/#NE.TXT", files.at("A:/SUB/ONE.TXT")},
                                                    {"out/SUB/DEEP/#WO.BIN", files.at("A:/SUB/DEEP/TWO.BIN")},
                                                    {"out/#UESS.DAT", bytesOf('g', 1100)}};
    for (const auto& [copy, bytes] : copies) {
        const std::vector<std::uint8_t> got = vorn_test::readBytes(env_.path(copy));
        EXPECT_EQ(std::string(got.begin(), got.end()), bytes) << copy;
    }

    // Parsed as JSON, each object's fields and their types checked, then
    // "path how outcome written sha256" printed for the comparison here.
    const char* const check =
        "import json, sys\n"
        "fields = {'path': str, 'long_name': type(None), 'size': int, 'directory': bool, 'verdict': str,\n"
        "          'how': str, 'outcome': str, 'written': str, 'sha256': str}\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    o = json.loads(line)\n"
        "    assert set(o) == set(fields), sorted(o)\n"
        "    for k, t in fields.items(): assert isinstance(o[k], t), (k, o[k])\n"
        "    print(o['path'], o['how'], o['outcome'], o['written'], o['sha256'], sep='\\t')\n";
    const ProcessResult parsed = env_.run({"python3", "-c", check, report});
    if (parsed.exitCode == 127) GTEST_SKIP() << "python3 reads the JSON here";
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    std::map<std::string, std::string> how;
    for (const std::string& line : linesOf(parsed.out)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
        ASSERT_EQ(f.size(), 5u) << line;
        how[f[0]] = f[1] + " " + f[2];
        const ProcessResult sum = env_.run({"sha256sum", f[3]});
        ASSERT_EQ(sum.exitCode, 0) << sum.err;
        EXPECT_EQ(sum.out.substr(0, 64), f[4]) << f[3];
        EXPECT_TRUE(copies.contains(fs::relative(f[3], env_.dir()).string())) << f[3];
    }
    EXPECT_EQ(how, (std::map<std::string, std::string>{{"?OOT.TXT", "table copied"},
                                                       {"SUB\\?NE.TXT", "table copied"},
                                                       {"SUB\\DEEP\\?WO.BIN", "table copied"},
                                                       {"?UESS.DAT", "guess copied"}}))
        << parsed.out;
}

// In place, the count says what was restored and what was not, and the
// report names no copy.
TEST_F(LabRun, RestoringInPlaceCountsAndReportsEachFile) {
    // ROOT.TXT's first cluster marked bad since: in use, so it stays erased.
    namespace fi = vorn_test::fat_image;
    fi::Bytes bytes = vorn_test::readBytes(image_);
    const fi::Layout l = fi::layoutOf(bytes);
    for (const fi::DirectoryEntry& e : fi::directorySlots(bytes, l, 0))
        if (e.name11() == "\xE5OOT    TXT")
            for (std::uint32_t copy = 0; copy < l.fatCount; ++copy)
                fi::setFatEntry(bytes, l, copy, e.startCluster(), 0xFF7);
    vorn_test::writeBytes(image_, bytes);
    const std::string report = env_.path("report.jsonl").string();
    const ProcessResult r = unquenz({"A:\\", "/S", "/ALL", "--json=" + report});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "3 files recovered, 1 not.") << r.out;
    EXPECT_EQ(env_.readFile("A:/SUB/DEEP/#WO.BIN"), files.at("A:/SUB/DEEP/TWO.BIN"));
    const std::vector<std::uint8_t> written = vorn_test::readBytes(report);
    const std::vector<std::string> objects = linesOf(std::string(written.begin(), written.end()));
    ASSERT_EQ(objects.size(), 4u);
    std::map<std::string, int> outcomes;
    for (const std::string& o : objects) {
        EXPECT_TRUE(o.starts_with("{\"path\":") && o.ends_with(",\"written\":null,\"sha256\":null}")) << o;
        ++outcomes[o.substr(o.find("\"outcome\":"), o.find(",\"written\"") - o.find("\"outcome\":"))];
    }
    EXPECT_EQ(outcomes,
              (std::map<std::string, int>{{"\"outcome\":\"recovered\"", 3}, {"\"outcome\":\"not recovered\"", 1}}));
    const ProcessResult check = vorn_test::fsck(image_);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Without /S the directory named alone; with it, every live one below it
// too, each file shown with its path from the directory named.
struct TreeCase {
    std::string name;
    std::vector<std::string> arguments;  // "{image}": the image's path
    std::set<std::string> listed;
};

class LabTree : public LabRun, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(LabTree, ListsWhatTheSwitchesName) {
    const TreeCase& c = GetParam();
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) arguments.push_back(a == "{image}" ? image_.string() : a);
    arguments.push_back("/LIST");
    const ProcessResult r = unquenz(arguments);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(listedNames(r.out), c.listed) << r.out;
}

const TreeCase treeCases[] = {
    {"RootAlone", {"A:\\"}, {"?OOT.TXT", "?UESS.DAT"}},
    {"WholeTree", {"A:\\", "/S"}, {"?OOT.TXT", "?UESS.DAT", "SUB\\?NE.TXT", "SUB\\DEEP\\?WO.BIN"}},
    {"PatternInEveryDirectory", {"A:\\*.BIN", "/s"}, {"SUB\\DEEP\\?WO.BIN"}},
    {"FromASubdirectory", {"A:\\SUB", "/S"}, {"?NE.TXT", "DEEP\\?WO.BIN"}},
    // With -i the image is the drive, written :: as mtools writes it.
    {"ImageByName", {"-i", "{image}", "/S"}, {"?OOT.TXT", "?UESS.DAT", "SUB\\?NE.TXT", "SUB\\DEEP\\?WO.BIN"}},
    {"ImageByNameWithItsDrive", {"-i", "{image}", "::\\SUB\\DEEP"}, {"?WO.BIN"}},
};
INSTANTIATE_TEST_SUITE_P(Unquenz, LabTree, ::testing::ValuesIn(treeCases), caseName<TreeCase>);

// An image named by -i, a diskette and a disk whose volume lies 63 sectors
// in (given in decimal, in hexadecimal, after the name as mtools has it,
// and as its partition 1), of mode 0444 and read by an ordinary user: the
// same list as through the drive table, the same copies, and the images
// byte for byte as they were.
TEST_F(LabRun, ImageByNameAtAnOffsetReadOnlyChangesNothing) {
    const ProcessResult configured = unquenz({"A:\\", "/S", "/LIST"});
    ASSERT_EQ(configured.exitCode, 0) << configured.out;
    std::vector<std::uint8_t> bytes(63 * 512, 0);
    const std::vector<std::uint8_t> volume = vorn_test::readBytes(image_);
    bytes.insert(bytes.end(), volume.begin(), volume.end());
    // A partition table before it: partition 1, FAT12, from sector 63.
    namespace fi = vorn_test::fat_image;
    bytes[0x1BE + 4] = 0x01;
    fi::store32(bytes, 0x1BE + 8, 63);
    fi::store32(bytes, 0x1BE + 12, static_cast<std::uint32_t>(volume.size() / 512));
    fi::store16(bytes, 510, 0xAA55);
    const fs::path hd = env_.path("hd.img");
    vorn_test::writeBytes(hd, bytes);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(hd, readOnly, fs::perm_options::replace);
    fs::permissions(image_, readOnly, fs::perm_options::replace);
    std::vector<std::string> argv;
    // Clearing the write bits keeps only an unprivileged process out: run
    // as root, the program runs as the user nobody, no capabilities left,
    // with the test's folder open to it (and the copies' folder writable).
    if (::geteuid() == 0) {
        if (env_.run({"setpriv", "--version"}).exitCode != 0) GTEST_SKIP() << "setpriv runs it as an ordinary user";
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--bounding-set=-all", "--inh-caps=-all",
                "--"};
        fs::permissions(env_.dir(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(env_.path("out"), fs::perms::all, fs::perm_options::add);
    }
    argv.push_back(vorn_test::programPath("unquenz").string());
    // The diskette itself; then the offset as the drive table writes it,
    // and as mtools' -i does.
    const std::vector<std::vector<std::string>> spellings{{"-i", image_.string()},
                                                          {"-i", hd.string(), "--offset=32256"},
                                                          {"-i", hd.string(), "--offset=0x7e00"},
                                                          {"-i", hd.string() + "@@32256"},
                                                          {"-i", hd.string(), "--partition=1"}};
    for (const std::vector<std::string>& image : spellings) {
        std::vector<std::string> list = argv;
        list.insert(list.end(), image.begin(), image.end());
        list.insert(list.end(), {"/S", "/LIST"});
        const ProcessResult listed = run(list);
        EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(listed.out, configured.out) << image.back();
    }
    std::vector<std::string> copy = argv;
    copy.insert(copy.end(),
                {"-i", hd.string(), "--offset=32256", "::\\SUB\\*.TXT", "/ALL", "/TO:" + env_.path("out").string()});
    const ProcessResult copied = run(copy);
    EXPECT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    EXPECT_NE(copied.out.find("\n1 file recovered, 0 not.\n"), std::string::npos) << copied.out;
    const std::vector<std::uint8_t> one = vorn_test::readBytes(env_.path("out/#NE.TXT"));
    EXPECT_EQ(std::string(one.begin(), one.end()), files.at("A:/SUB/ONE.TXT"));
    struct stat made {};
    ASSERT_EQ(::stat(env_.path("out/#NE.TXT").c_str(), &made), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(made.st_uid, 65534u) << "the copy was not made by an ordinary user";
    }
    EXPECT_EQ(vorn_test::readBytes(hd), bytes) << "a run that only reads changed the image";
    EXPECT_EQ(vorn_test::readBytes(image_), volume) << "a run that only reads changed the diskette";
}

// Through a pipe, what is certain is asked and answered as ever; a guess
// is not asked about, and said so, unless /GUESS lets input answer it.
TEST_F(LabRun, AGuessIsNotAskedAboutWithoutATerminal) {
    const ProcessResult piped = unquenz({"A:\\"}, "YR");
    EXPECT_EQ(piped.exitCode, 0) << piped.out;
    EXPECT_NE(piped.out.find("Recover it (Y/N)? Y\nFirst character of the name: R\nROOT.TXT recovered.\n"),
              std::string::npos)
        << piped.out;
    EXPECT_NE(piped.out.find("  recoverable only by a guess: its clusters may hold another file's data\n"
                             "Not asked: a guess is recovered only by an answer at a terminal (/GUESS takes it "
                             "from input).\n"),
              std::string::npos)
        << piped.out;
    EXPECT_EQ(piped.out.find("anyway"), std::string::npos) << piped.out;
    EXPECT_EQ(env_.readFile("A:/ROOT.TXT"), files.at("A:/ROOT.TXT"));
    EXPECT_FALSE(env_.exists("A:/GUESS.DAT"));

    const ProcessResult guessed = unquenz({"A:\\", "/GUESS"}, "YG");
    EXPECT_EQ(guessed.exitCode, 0) << guessed.out;
    EXPECT_NE(guessed.out.find("Recover it anyway (Y/N)? Y\nFirst character of the name: G\nGUESS.DAT recovered.\n"),
              std::string::npos)
        << guessed.out;
    EXPECT_EQ(env_.readFile("A:/GUESS.DAT"), bytesOf('g', 1100));
    const ProcessResult check = vorn_test::fsck(image_);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace
