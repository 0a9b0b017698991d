// SPDX-License-Identifier: MIT
// unquenz over a table of scenarios in which the evidence of one erased
// entry decides what another is: a start cluster reused by a file written
// later, the same start cluster twice (dated apart and dated alike), a
// guess beside a file the table knows, a removed tree two levels deep,
// erased files among live neighbours, a table that cannot be read, a later
// file deleted by mtools over a table chain (its entry in a folder found, or
// in one found no more), a move then an erase, entries
// of one date and time that the table decides between, two removed folders
// whose clusters interleave, a removed folder beside one that is found no
// more, a removed folder that grew below its first
// cluster, a removed folder that cannot come back around a file that can. For each: what /LIST says, what /ALL brings back as copies and in place,
// byte for byte against what was written, and fsck.fat clean after the
// restore in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ondisk/bytes.h"
#include "tests/support/recovery_check.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::Entry;
using recovery_check::FatImage;
using recovery_check::Filler;
using vorn_test::ProcessResult;
using vorn_test::TestEnvironment;

const std::string byTable = "recoverable by the Vorn File Table";
const std::string byGuess = "recoverable only by a guess: its clusters may hold another file's data";
const std::string emptyFile = "recoverable: an empty file";
const std::string directory = "recoverable: a directory, its clusters checked by their entries";

std::string reusedBy(std::uint32_t k, const std::string& name) {
    return "not recoverable: cluster " + std::to_string(k) + " was reused by " + name + " (erased later)";
}

ProcessResult unquenz(TestEnvironment& env, const std::vector<std::string>& arguments, const std::string& input = "") {
    std::vector<std::string> argv{vorn_test::programPath("unquenz").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return env.run(argv, input);
}

std::map<std::string, std::string> howByName(const std::string& out) {
    static const std::regex line(R"(^(\S+) +\d+  \d\d-\d\d-\d{4} +\d+:\d\d  (.+)$)");
    std::map<std::string, std::string> how;
    std::istringstream in(out);
    std::smatch m;
    for (std::string text; std::getline(in, text);)
        if (std::regex_match(text, m, line)) how[m[1]] = m[2];
    return how;
}

// Every file under `folder`, by its path below it ("#UB/#EEP/#.TXT").
std::map<std::string, Bytes> hostTree(const fs::path& folder) {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = vorn_test::readBytes(e.path());
    return out;
}
// The erased entry of the directory at `cluster` (0: the root) whose name
// is `name` but for the first character.
Entry erased(const FatImage& image, std::uint32_t cluster, const std::string& name) {
    for (const Entry& e : image.directory(cluster, ""))
        if (e.bytes[0] == 0xE5 && e.path.substr(1) == name.substr(1)) return e;
    ADD_FAILURE() << "no erased " << name;
    return Entry{};
}

// The first cluster of the live directory `name` of the root.
std::uint32_t directoryCluster(const FatImage& image, const std::string& name) {
    for (const Entry& e : image.directory(0, ""))
        if (e.bytes[0] != 0xE5 && e.isDirectory() && e.path == name) return e.start();
    ADD_FAILURE() << "no directory " << name;
    return 0;
}

// The same names with the same bytes; told by name, never by dumping bytes.
void expectSameFiles(const std::map<std::string, Bytes>& got, const std::map<std::string, Bytes>& want,
                     const std::string& out) {
    std::vector<std::string> gotNames, wantNames;
    for (const auto& [name, bytes] : got) gotNames.push_back(name);
    for (const auto& [name, bytes] : want) wantNames.push_back(name);
    EXPECT_EQ(gotNames, wantNames) << out;
    for (const auto& [name, bytes] : want)
        if (got.count(name)) {
            EXPECT_TRUE(got.at(name) == bytes) << name << " is not copied byte for byte";
        }
}

struct World {
    TestEnvironment& env;
    Filler& filler;
    fs::path image;
    std::uint32_t bpc;

    void quenz(const std::string& argument) {
        const ProcessResult r = recovery_check::runQuenz(env, {argument});
        ASSERT_EQ(r.exitCode, 0) << argument << ": " << r.out << r.err;
    }
    void eraseAlone(const std::string& argument) {
        const ProcessResult r =
            env.run({vorn_test::programPath("command.com").string(), "/c", "erase " + argument}, "Y\n");
        ASSERT_EQ(r.exitCode, 0) << argument << ": " << r.out << r.err;
    }
    Bytes original(const std::string& path) const { return filler.contents().at(path); }
    // On FAT32, mtools takes clusters upwards from the FSInfo sector's
    // next-free hint: with the hint unknown, from the first free one, as on
    // FAT12 and FAT16.
    void forgetNextFree() {
        edit([](Bytes& bytes, const FatImage& now) {
            if (!now.layout().fat32) return;
            const std::size_t fsInfo = dos::load16(bytes.data() + 48);
            if (fsInfo != 0 && fsInfo != 0xFFFF)
                dos::store32(bytes.data() + fsInfo * now.layout().bytesPerSector + 492, 0xFFFFFFFF);
        });
    }
    // Changes the bytes of the image with `change`.
    void edit(const std::function<void(Bytes&, const FatImage&)>& change) {
        const Bytes was = vorn_test::readBytes(image);
        Bytes bytes = was;
        const FatImage now(was);
        change(bytes, now);
        vorn_test::writeChangedBlocks(image, was, bytes);
    }
};

// What a scenario expects.
struct Expected {
    std::string argument = "A:\\*.*";           // what unquenz is given
    std::map<std::string, std::string> listed;  // /LIST: name -> how
    std::map<std::string, Bytes> copies;        // /ALL /TO:, by path under the folder
    int copiesExit = 0;
    std::map<std::string, Bytes> inPlace;  // /ALL in place, by DOS path read back
    int inPlaceExit = 0;
    std::vector<std::string> extraArguments;              // given to both /ALL runs
    std::vector<std::string> said;                        // lines /ALL must print
    std::map<std::string, std::string> listedWithCopies;  // /ALL /TO:'s lines for these names
    std::map<std::string, std::size_t> listCounts;        // other arguments: how many entries /LIST shows
    std::map<std::string, std::map<std::string, std::string>> listedElsewhere;  // other arguments: /LIST's lines
    bool fsckAfter = true;
};

struct Scenario {
    const char* name;
    std::function<Expected(World&)> build;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

// X.BIN is erased through quenz; NEW.BIN, written later into X.BIN's first
// clusters, is deleted by mtools (the table never sees it). X.BIN's table
// chain is no longer trusted: NEW.BIN, written later, begins inside it.
Expected reusedStartCluster(World& w) {
    // mtools puts a new entry into the first free slot: SLOT's (empty, so
    // that its removal leaves no evidence), not X.BIN's.
    w.filler.put("A:/", {{"SLOT", 0}, {"X.BIN", 3 * w.bpc}});
    w.quenz("A:\\X.BIN");
    w.filler.remove({"A:/SLOT"});
    w.filler.put("A:/", {{"NEW.BIN", 2 * w.bpc - 9}});
    const Bytes fresh = w.original("NEW.BIN");
    w.filler.remove({"A:/NEW.BIN"});
    const std::uint32_t s = erased(FatImage(w.image), 0, "X.BIN").start();
    EXPECT_EQ(erased(FatImage(w.image), 0, "NEW.BIN").start(), s);
    Expected e;
    e.listed = {{"?.BIN", reusedBy(s, "?EW.BIN")}, {"?EW.BIN", byGuess}};
    e.copies = {{"#EW.BIN", fresh}};
    e.copiesExit = 1;
    e.inPlace = {{"A:/#EW.BIN", fresh}};
    e.inPlaceExit = 1;
    return e;
}

// NEW.BIN takes exactly X.BIN's clusters and is erased through quenz too:
// two erased entries share a start cluster; the later written owns it.
Expected sameStartTwice(World& w) {
    w.filler.put("A:/", {{"SLOT", 0}, {"X.BIN", 3 * w.bpc - 1}});
    w.quenz("A:\\X.BIN");
    w.filler.remove({"A:/SLOT"});
    w.filler.put("A:/", {{"NEW.BIN", 3 * w.bpc - 2}});
    const Bytes fresh = w.original("NEW.BIN");
    w.quenz("A:\\NEW.BIN");
    const std::uint32_t s = erased(FatImage(w.image), 0, "X.BIN").start();
    Expected e;
    e.listed = {{"?.BIN", reusedBy(s, "?EW.BIN")}, {"?EW.BIN", byTable}};
    e.copies = {{"#EW.BIN", fresh}};
    e.copiesExit = 1;
    e.inPlace = {{"A:/#EW.BIN", fresh}};
    e.inPlaceExit = 1;
    return e;
}

// As above, but both entries carry the same date and time: neither is
// restored without the user's choice.
Expected sameStartSameTime(World& w) {
    Expected e = sameStartTwice(w);
    w.edit([](Bytes& bytes, const FatImage& now) {
        const Entry x = erased(now, 0, "X.BIN");
        const Entry n = erased(now, 0, "NEW.BIN");
        std::copy_n(n.bytes.begin() + 22, 4, bytes.begin() + static_cast<std::ptrdiff_t>(x.offset + 22));
    });
    const std::uint32_t s = erased(FatImage(w.image), 0, "X.BIN").start();
    const std::string tail = " too, written at the same date and time";
    e.listed = {{"?.BIN", "in conflict: cluster " + std::to_string(s) + " is claimed by ?EW.BIN" + tail},
                {"?EW.BIN", "in conflict: cluster " + std::to_string(s) + " is claimed by ?.BIN" + tail}};
    e.copies = {};
    e.inPlace = {};
    return e;
}

// ROOT.TXT, fragmented around SUB\IN.TXT, is erased by the interpreter
// alone (no chain recorded); IN.TXT through quenz. ROOT.TXT's guess steps
// over the cluster the table gives IN.TXT and so comes back exactly; both
// come back in place.
Expected guessVersusExact(World& w) {
    w.filler.tool({"mmd", "A:/SUB"});
    w.filler.put("A:/", {{"P0", w.bpc}, {"KEEP", w.bpc}});
    w.filler.put("A:/SUB", {{"IN.TXT", w.bpc}});
    w.filler.remove({"A:/P0"});
    w.filler.put("A:/", {{"ROOT.TXT", 2 * w.bpc}});
    w.quenz("A:\\SUB\\IN.TXT");
    w.eraseAlone("A:\\ROOT.TXT");
    w.filler.forget("SUB/IN.TXT");
    Expected e;
    e.argument = "A:\\*.TXT";
    e.listed = {{"?OOT.TXT", byGuess}};
    e.copies = {{"#OOT.TXT", w.original("ROOT.TXT")}};
    e.inPlace = {{"A:/#OOT.TXT", w.original("ROOT.TXT")}};
    return e;
}

// A tree removed after its files were erased (through quenz, or by the
// interpreter alone): SUB with A.TXT and DEEP, DEEP with enough files for
// two clusters of entries; then both directories removed with mrd.
// Everything comes back with its path (by guesses without a table: the
// files were written in one piece each).
Expected removedTree(World& w, bool withTable) {
    w.filler.tool({"mmd", "A:/SUB", "A:/SUB/DEEP"});
    w.filler.put("A:/SUB", {{"A.TXT", 2 * w.bpc + 1}});
    std::vector<std::pair<std::string, std::size_t>> deep;
    const std::size_t count = w.bpc / 32 + 4;  // more entries than one cluster holds
    for (std::size_t i = 0; i < count; ++i) deep.emplace_back("F" + std::to_string(i) + ".DAT", 100 + i * 37);
    w.filler.put("A:/SUB/DEEP", deep);
    for (const char* folder : {"A:\\SUB\\DEEP\\*.*", "A:\\SUB\\*.*"}) {
        if (withTable)
            w.quenz(folder);
        else
            w.eraseAlone(folder);
    }
    const std::string how = withTable ? byTable : byGuess;
    w.filler.tool({"mrd", "A:/SUB/DEEP"});
    w.filler.tool({"mrd", "A:/SUB"});
    Expected e;
    e.listed = {{"?UB", directory}, {"?UB\\?EEP", directory}, {"?UB\\?.TXT", how}};
    // A path through the removed directories, named as they were; an erased
    // directory's name means the directory and everything in it.
    e.listCounts = {
        {"A:\\SUB\\DEEP", count + 1}, {"A:\\SUB\\*.TXT", 1}, {"A:\\SUB", count + 3}, {"A:\\SUB\\DEEP\\*.*", count}};
    e.copies = {{"#UB/#.TXT", w.original("SUB/A.TXT")}};
    e.inPlace = {{"A:/#UB/#.TXT", w.original("SUB/A.TXT")}};
    for (const auto& [name, size] : deep) {
        e.listed["?UB\\?EEP\\?" + name.substr(1)] = how;
        e.copies["#UB/#EEP/#" + name.substr(1)] = w.original("SUB/DEEP/" + name);
    }
    // In place, names alike but for the first character take the next free one.
    const std::string firsts = "#$&-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::map<std::string, int> seen;
    for (const auto& [name, size] : deep) {
        const char first = firsts[static_cast<std::size_t>(seen[name.substr(1)]++)];
        e.inPlace["A:/#UB/#EEP/" + std::string(1, first) + name.substr(1)] = w.original("SUB/DEEP/" + name);
    }
    return e;
}

// No table; three files erased among live neighbours, each fragmented
// around a live file: the guess steps over the allocated clusters.
Expected allocatedNeighbours(World& w) {
    w.filler.makeGaps("A:/PADS", 6, w.bpc);
    w.filler.put("A:/", {{"ONE.TXT", 2 * w.bpc - 3}, {"TWO.TXT", 2 * w.bpc}, {"SIX.TXT", 2 * w.bpc - 100}});
    w.eraseAlone("A:\\*.TXT");
    Expected e;
    for (const char* name : {"ONE.TXT", "TWO.TXT", "SIX.TXT"}) {
        const std::string rest = std::string(name + 1);
        e.listed["?" + rest] = byGuess;
        e.copies["#" + rest] = w.original(name);
        e.inPlace["A:/#" + rest] = w.original(name);
    }
    return e;
}

// The table is there but cannot be read (its chain ends early): said once;
// /ALL restores only the empty file, and with /GUESS the rest by guesses.
Expected unreadableTable(World& w, bool allowGuesses) {
    w.filler.put("A:/", {{"DATA.TXT", 3 * w.bpc}, {"EMPTY.TXT", 0}});
    w.quenz("A:\\*.TXT");
    w.edit([](Bytes& bytes, const FatImage& now) {
        const recovery_check::Layout& g = now.layout();
        const std::uint32_t start = now.file("VORNFILE.TAB")->start();
        for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
            Bytes fat(bytes.begin() + (g.reservedSectors + copy * g.sectorsPerFat) * g.bytesPerSector,
                      bytes.begin() + (g.reservedSectors + (copy + 1) * g.sectorsPerFat) * g.bytesPerSector);
            recovery_check::setLinkIn(fat, start, g.fat12 ? 0x0FFF : 0xFFFF, g.fat12);
            std::copy(fat.begin(), fat.end(),
                      bytes.begin() + (g.reservedSectors + copy * g.sectorsPerFat) * g.bytesPerSector);
        }
    });
    Expected e;
    e.listed = {{"?ATA.TXT", byGuess}, {"?MPTY.TXT", emptyFile}};
    e.said = {"A:\\VORNFILE.TAB cannot be read; it is not used."};
    e.copies = {{"#MPTY.TXT", Bytes{}}};
    e.inPlace = {{"A:/#MPTY.TXT", Bytes{}}};
    e.copiesExit = e.inPlaceExit = 1;
    e.fsckAfter = false;  // the table's chain is broken on purpose
    if (allowGuesses) {
        e.extraArguments = {"/GUESS"};
        e.copies["#ATA.TXT"] = w.original("DATA.TXT");
        e.inPlace["A:/#ATA.TXT"] = w.original("DATA.TXT");
    } else {
        e.said.push_back("Without it only empty files are recovered; /GUESS allows guesses.");
    }
    return e;
}

// FIRST.BIN (clusters 4 to 11) is erased through quenz; later SUB\LATER.BIN,
// 16 clusters from cluster 3, is written over it and deleted by mtools (the
// table never sees it). FIRST.BIN's table chain is whole and free but holds
// LATER.BIN's bytes: LATER.BIN's extent crosses it, so the chain is never
// called recoverable by the table, and LATER.BIN's guess keeps its clusters,
// FIRST.BIN's among them.
Expected laterFileOverATableChain(World& w) {
    w.filler.tool({"mmd", "A:/SUB"});
    w.filler.put("A:/", {{"PAD.BIN", w.bpc}, {"FIRST.BIN", 8 * w.bpc}});
    w.quenz("A:\\FIRST.BIN");
    w.filler.remove({"A:/PAD.BIN"});
    w.filler.put("A:/SUB", {{"LATER.BIN", 16 * w.bpc - 5}});
    const Bytes later = w.original("SUB/LATER.BIN");
    w.filler.remove({"A:/SUB/LATER.BIN"});
    const FatImage now(w.image);
    EXPECT_EQ(erased(now, 0, "FIRST.BIN").start(), 4u);
    EXPECT_EQ(erased(now, directoryCluster(now, "SUB"), "LATER.BIN").start(), 3u);
    Expected e;
    e.argument = "A:\\SUB\\*.*";
    e.listed = {{"?ATER.BIN", byGuess}};
    e.listedElsewhere = {
        {"A:\\*.*", {{"?IRST.BIN", reusedBy(4, "SUB\\?ATER.BIN")}, {"?AD.BIN", reusedBy(3, "SUB\\?ATER.BIN")}}}};
    e.copies = {{"#ATER.BIN", later}};
    e.inPlace = {{"A:/SUB/#ATER.BIN", later}};
    return e;
}

// As above, but the later file is lost itself: DIR2\NEWER.BIN, written
// later still into its first cluster, is deleted by mtools too. FIRST.BIN's
// chain, which LATER.BIN's extent crosses, is then only a guess that names
// LATER.BIN, and /ALL leaves it to an explicit answer: nothing comes back
// from the root.
Expected lostLaterFileOverATableChain(World& w) {
    w.filler.tool({"mmd", "A:/SUB", "A:/DIR2"});
    w.filler.put("A:/", {{"PAD.BIN", w.bpc}, {"FIRST.BIN", 4 * w.bpc}});
    w.quenz("A:\\FIRST.BIN");
    w.filler.remove({"A:/PAD.BIN"});
    w.filler.put("A:/SUB", {{"LATER.BIN", 5 * w.bpc}});
    w.filler.remove({"A:/SUB/LATER.BIN"});
    w.filler.put("A:/DIR2", {{"NEWER.BIN", w.bpc - 7}});
    const Bytes newer = w.original("DIR2/NEWER.BIN");
    w.filler.remove({"A:/DIR2/NEWER.BIN"});
    const FatImage now(w.image);
    const std::uint32_t pad = erased(now, 0, "PAD.BIN").start();
    const std::uint32_t first = erased(now, 0, "FIRST.BIN").start();
    EXPECT_EQ(erased(now, directoryCluster(now, "SUB"), "LATER.BIN").start(), pad);
    EXPECT_EQ(erased(now, directoryCluster(now, "DIR2"), "NEWER.BIN").start(), pad);
    Expected e;
    e.listed = {{"?IRST.BIN", "recoverable only by a guess: cluster " + std::to_string(first) +
                                  " may hold SUB\\?ATER.BIN's data (erased later)"},
                {"?AD.BIN", reusedBy(pad, "DIR2\\?EWER.BIN")}};
    e.listedElsewhere = {{"A:\\SUB\\*.*", {{"?ATER.BIN", reusedBy(pad, "\\DIR2\\?EWER.BIN")}}},
                         {"A:\\DIR2\\*.*", {{"?EWER.BIN", byGuess}}}};
    e.copiesExit = e.inPlaceExit = 1;
    return e;
}

// FIRST.BIN is erased through quenz; LATER.BIN, of its size, is then written
// into SUB's second cluster, its data in FIRST.BIN's clusters, and deleted
// by mtools with the rest of SUB, which is removed; NEW.TXT takes SUB's
// entry and its first cluster. No folder found holds LATER.BIN's entry now,
// but SUB's second cluster does: the table's chain of FIRST.BIN may hold
// LATER.BIN's data, and FIRST.BIN is a guess that names it.
Expected laterFileInAnUnfoundFolder(World& w) {
    w.filler.tool({"mmd", "A:/SUB"});
    // ".", ".." and these: one entry more than a cluster holds.
    std::vector<std::pair<std::string, std::size_t>> fill;
    std::vector<std::string> inSub{"A:/SUB/LATER.BIN"};
    for (std::size_t i = 0; i + 1 < w.bpc / 32; ++i) {
        fill.emplace_back("S" + std::to_string(i), 1);
        inSub.push_back("A:/SUB/S" + std::to_string(i));
    }
    w.filler.put("A:/SUB", fill);
    w.filler.put("A:/", {{"FIRST.BIN", 2 * w.bpc}});
    w.quenz("A:\\FIRST.BIN");
    w.forgetNextFree();
    w.filler.put("A:/SUB", {{"LATER.BIN", 2 * w.bpc}});
    const Bytes later = w.original("SUB/LATER.BIN");
    const std::string last = std::to_string(fill.size() - 1);  // in SUB's second cluster too
    const Bytes lastFill = w.original("SUB/S" + last);
    const FatImage full(w.image);
    const std::vector<std::uint32_t> sub = full.chain(directoryCluster(full, "SUB"));
    EXPECT_EQ(sub.size(), 2U);
    w.filler.remove(inSub);
    w.filler.tool({"mrd", "A:/SUB"});
    w.forgetNextFree();
    w.filler.put("A:/", {{"NEW.TXT", 10}});
    const FatImage now(w.image);
    const std::uint32_t first = erased(now, 0, "FIRST.BIN").start();
    for (const Entry& e : now.directory(0, "")) EXPECT_NE(e.path.substr(1), "UB") << "SUB's entry is still there";
    const auto at = now.bytes().begin() + static_cast<std::ptrdiff_t>(now.layout().clusterOffset(first));
    EXPECT_TRUE(std::equal(later.begin(), later.begin() + w.bpc, at)) << "LATER.BIN's data is not in FIRST.BIN's";
    Expected e;
    e.listed = {{"?IRST.BIN", "recoverable only by a guess: cluster " + std::to_string(first) +
                                  " may hold ?\\?ATER.BIN's data (erased later)"}};
    // Under /TO: from the root, SUB's second cluster's files are offered
    // too: LATER.BIN comes back by a guess on FIRST.BIN's table chain, where
    // its data went, and FIRST.BIN, whose clusters it took, does not.
    if (sub.size() == 2) {
        const std::string folder = "_CLUSTER" + std::to_string(sub[1]) + "/";
        e.copies = {{folder + "#ATER.BIN", later}, {folder + "#" + last, lastFill}};
    }
    e.copiesExit = e.inPlaceExit = 1;
    return e;
}

// SUB's files are erased (through quenz, or by ERASE alone: no table), SUB
// removed by mtools and its entry
// taken by NEW.TXT, which is empty: SUB's cluster, free, still holds its
// erased files, but no folder found holds it. Listed and restored in place
// they are not (no folder to put them in); under /TO: from the root they
// come back by a guess (on their table chains where quenz recorded them),
// into the folder of SUB's cluster.
Expected folderEntryGoneBy(World& w, bool table) {
    w.filler.tool({"mmd", "A:/SUB"});
    w.filler.put("A:/SUB", {{"KEEP.BIN", 2 * w.bpc + 5}, {"NOTE.TXT", 40}});
    const Bytes keep = w.original("SUB/KEEP.BIN");
    const Bytes note = w.original("SUB/NOTE.TXT");
    if (table)
        w.quenz("A:\\SUB\\*.*");
    else
        w.eraseAlone("A:\\SUB\\*.*");
    const std::uint32_t sub = directoryCluster(FatImage(w.image), "SUB");
    w.filler.tool({"mrd", "A:/SUB"});
    w.filler.put("A:/", {{"NEW.TXT", 0}});
    for (const Entry& e : FatImage(w.image).directory(0, ""))
        EXPECT_NE(e.path.substr(1), "UB") << "SUB's entry is there";
    Expected e;
    const std::string folder = "_CLUSTER" + std::to_string(sub);
    e.copies = {{folder + "/#EEP.BIN", keep}, {folder + "/#OTE.TXT", note}};
    e.said = {"?\\ in cluster " + std::to_string(sub) + " has no folder; its files go into " +
              (w.env.path("host") / folder).string() + "."};
    const std::string guess =
        table ? "recoverable only by a guess: the table's chain, but its folder is gone" : byGuess;
    e.listedWithCopies = {{"?\\?EEP.BIN", guess}, {"?\\?OTE.TXT", guess}};
    e.inPlaceExit = 1;
    return e;
}

Expected folderEntryGone(World& w) { return folderEntryGoneBy(w, true); }
Expected folderEntryGoneWithoutTable(World& w) { return folderEntryGoneBy(w, false); }

// MOVED.BIN is moved into SUB (mmove leaves the old entry erased, its start
// cluster, size, date and time kept), erased there through quenz, and SUB
// removed: two erased entries of one file. The one in the directory named
// comes back; the other is listed as its twin, never in conflict.
Expected moveThenErase(World& w) {
    // The table is made first, so that it takes no erased entry's slot.
    w.filler.put("A:/", {{"SLOT", 0}});
    w.quenz("A:\\SLOT");
    w.filler.put("A:/", {{"MOVED.BIN", 2 * w.bpc + 3}});
    const Bytes moved = w.original("MOVED.BIN");
    w.filler.tool({"mmd", "A:/SUB"});
    w.filler.tool({"mmove", "A:/MOVED.BIN", "A:/SUB/"});
    w.quenz("A:\\SUB\\MOVED.BIN");
    w.filler.tool({"mrd", "A:/SUB"});
    Expected e;
    e.listed = {{"?OVED.BIN", byTable},
                {"?UB", directory},
                {"?UB\\?OVED.BIN", "the same file as ?OVED.BIN (same start cluster, size, date and time)"}};
    e.listedElsewhere = {{"A:\\SUB\\*.*", {{"?OVED.BIN", byTable}}}};
    e.copies = {{"#OVED.BIN", moved}};
    e.inPlace = {{"A:/#OVED.BIN", moved}};
    return e;
}

// X.BIN (one cluster) is deleted by mtools; NEW.BIN (three clusters) takes
// its start cluster and is erased through quenz; both carry one date and
// time. The table's chain from that cluster fits NEW.BIN's size and not
// X.BIN's: it decides for NEW.BIN.
Expected tieDecidedByChainLength(World& w) {
    w.filler.put("A:/", {{"SLOT", 0}, {"X.BIN", w.bpc - 1}});
    w.quenz("A:\\SLOT");
    w.filler.remove({"A:/X.BIN"});
    w.filler.put("A:/", {{"NEW.BIN", 3 * w.bpc - 2}});
    const Bytes fresh = w.original("NEW.BIN");
    w.quenz("A:\\NEW.BIN");
    w.edit([](Bytes& bytes, const FatImage& now) {
        const Entry x = erased(now, 0, "X.BIN");
        const Entry n = erased(now, 0, "NEW.BIN");
        std::copy_n(n.bytes.begin() + 22, 4, bytes.begin() + static_cast<std::ptrdiff_t>(x.offset + 22));
    });
    const std::uint32_t s = erased(FatImage(w.image), 0, "X.BIN").start();
    EXPECT_EQ(erased(FatImage(w.image), 0, "NEW.BIN").start(), s);
    Expected e;
    e.argument = "A:\\*.BIN";
    e.listed = {{"?.BIN", "not recoverable: cluster " + std::to_string(s) +
                              " is in the table's chain of ?EW.BIN, written at the same date and time"},
                {"?EW.BIN", byTable}};
    e.copies = {{"#EW.BIN", fresh}};
    e.copiesExit = 1;
    e.inPlace = {{"A:/#EW.BIN", fresh}};
    e.inPlaceExit = 1;
    return e;
}

// Writes the FAT's links of `chain` into the image's table, as a quenz run
// that recorded them would have.
void recordInTable(Bytes& bytes, const FatImage& now, const std::vector<std::uint32_t>& chain) {
    const std::optional<Entry> tableFile = now.file("VORNFILE.TAB");
    ASSERT_TRUE(tableFile.has_value());
    Bytes table = now.contentOf(*tableFile);
    for (std::uint32_t k : chain) recovery_check::setLinkIn(table, k, now.link(k), now.layout().fat12);
    std::size_t at = 0;
    for (std::uint32_t k : now.chain(tableFile->start())) {
        const std::size_t n = std::min<std::size_t>(now.layout().bytesPerCluster(), table.size() - at);
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(at), n,
                    bytes.begin() + static_cast<std::ptrdiff_t>(now.layout().clusterOffset(k)));
        at += n;
    }
}

// DIRA and DIRA\DIRB grow by turns, one file each, so that their clusters
// interleave; their files are erased through quenz and both removed with
// mrd. Each folder's first cluster is proven by its "." and ".."; the
// clusters they grew into could be either one's, and the dates of their
// files decide: DIRB's second cluster begins with a file written after the
// last one in DIRA's first, but DIRA's second with one written before the
// last in DIRB's first. No conflict, and every file comes back; so too
// where the table holds the folders' chains (`recorded`).
Expected interleavedFolders(World& w, bool recorded) {
    w.filler.tool({"mmd", "A:/DIRA", "A:/DIRA/DIRB"});
    const std::size_t perCluster = w.bpc / 32;
    for (std::size_t i = 0; i < perCluster + 4; ++i) {
        w.filler.put("A:/DIRA", {{"A" + std::to_string(i) + ".DAT", 100 + i * 29}});
        w.filler.put("A:/DIRA/DIRB", {{"B" + std::to_string(i) + ".DAT", 150 + i * 31}});
    }
    w.quenz("A:\\DIRA\\DIRB\\*.*");
    w.quenz("A:\\DIRA\\*.*");
    if (recorded)
        w.edit([](Bytes& bytes, const FatImage& now) {
            const std::uint32_t a = directoryCluster(now, "DIRA");
            for (const Entry& e : now.directory(a, ""))
                if (e.isDirectory() && !e.isDotEntry()) recordInTable(bytes, now, now.chain(e.start()));
            recordInTable(bytes, now, now.chain(a));
        });
    w.filler.tool({"mrd", "A:/DIRA/DIRB"});
    w.filler.tool({"mrd", "A:/DIRA"});
    Expected e;
    e.listed = {{"?IRA", directory}, {"?IRA\\?IRB", directory}};
    // ".", ".." and DIRB before DIRA's files; "." and ".." before DIRB's.
    const std::size_t all = perCluster + 4;
    for (const auto& [folder, shown, first] :
         {std::tuple{"DIRA", "#IRA", all}, std::tuple{"DIRA/DIRB", "#IRA/#IRB", all}}) {
        const std::string prefix = std::string(folder) == "DIRA" ? "A" : "B";
        std::string listedPath = shown;
        std::replace(listedPath.begin(), listedPath.end(), '#', '?');
        std::replace(listedPath.begin(), listedPath.end(), '/', '\\');
        for (std::size_t i = 0; i < first; ++i) {
            const std::string rest = std::to_string(i) + ".DAT";
            const Bytes bytes = w.original(std::string(folder) + "/" + prefix + rest);
            e.listed[listedPath + "\\?" + rest] = byTable;
            e.copies[std::string(shown) + "/#" + rest] = bytes;
            e.inPlace["A:/" + std::string(shown) + "/#" + rest] = bytes;
        }
    }
    return e;
}

// DIRA and DIRC, side by side, grow by turns into three clusters each;
// their files are erased through quenz, DIRC removed and NEW.TXT written
// (into DIRC's entry and its first cluster: DIRC is found no more), then
// DIRA removed. DIRA's search meets DIRC's second cluster, which no found
// folder takes and whose files were written before DIRA's second cluster
// was full: not DIRA's, and DIRA's chain ends before it. DIRA's first two
// clusters' files come back; none of DIRC's passes for DIRA's.
Expected unfoundFolderBetween(World& w) {
    w.filler.tool({"mmd", "A:/DIRA", "A:/DIRC"});
    const std::size_t perCluster = w.bpc / 32;
    const std::size_t each = 2 * perCluster + 4;
    for (std::size_t i = 0; i < each; ++i) {
        w.filler.put("A:/DIRA", {{"A" + std::to_string(i) + ".DAT", 100 + i * 29}});
        w.filler.put("A:/DIRC", {{"C" + std::to_string(i) + ".DAT", 150 + i * 31}});
    }
    w.quenz("A:\\DIRA\\*.*");
    w.quenz("A:\\DIRC\\*.*");
    const FatImage full(w.image);
    const std::vector<std::uint32_t> dirA = full.chain(directoryCluster(full, "DIRA"));
    const std::vector<std::uint32_t> dirC = full.chain(directoryCluster(full, "DIRC"));
    EXPECT_EQ(dirA.size(), 3U);
    EXPECT_EQ(dirC.size(), 3U);
    w.filler.tool({"mrd", "A:/DIRC"});
    w.filler.put("A:/", {{"NEW.TXT", 10}});
    w.filler.tool({"mrd", "A:/DIRA"});
    Expected e;
    e.listed = {{"?IRA", directory}};
    // The clusters that no folder found holds - DIRA's third, DIRC's second
    // and third - give their files back under /TO:, each into a folder of
    // its cluster, as guesses on the table's chains.
    const auto orphanFiles = [&](const char* folder, const char* prefix, std::uint32_t cluster, std::size_t from) {
        for (std::size_t i = from; i < std::min(from + perCluster, each); ++i) {
            const std::string rest = std::to_string(i) + ".DAT";
            e.copies["_CLUSTER" + std::to_string(cluster) + "/#" + rest] =
                w.original(std::string(folder) + "/" + prefix + rest);
        }
    };
    if (dirA.size() == 3 && dirC.size() == 3) {
        orphanFiles("DIRA", "A", dirA[2], 2 * perCluster - 2);
        orphanFiles("DIRC", "C", dirC[1], perCluster - 2);
        orphanFiles("DIRC", "C", dirC[2], 2 * perCluster - 2);
    }
    // ".", ".." before DIRA's files in its first cluster; then a full one.
    for (std::size_t i = 0; i < 2 * perCluster - 2; ++i) {
        const std::string rest = std::to_string(i) + ".DAT";
        const Bytes bytes = w.original("DIRA/A" + rest);
        e.listed["?IRA\\?" + rest] = byTable;
        e.copies["#IRA/#" + rest] = bytes;
        e.inPlace["A:/#IRA/#" + rest] = bytes;
    }
    return e;
}

// SUB's first cluster fills; X.BIN (two clusters), in front of it, is
// deleted; the next file's data takes X.BIN's first cluster and SUB grows
// into its second, below SUB's first. Its files are erased through quenz
// and SUB removed: both of its clusters are found, all its files listed and
// restored.
Expected splitFolder(World& w) {
    w.filler.put("A:/", {{"X.BIN", 2 * w.bpc}});
    w.filler.tool({"mmd", "A:/SUB"});
    const std::size_t count = w.bpc / 32 + 4;
    std::vector<std::pair<std::string, std::size_t>> early, late;
    for (std::size_t i = 0; i < count; ++i)
        (i < w.bpc / 32 - 2 ? early : late).emplace_back("F" + std::to_string(i) + ".DAT", 40 + i * 13);
    w.filler.put("A:/SUB", early);
    const std::uint32_t x = FatImage(w.image).file("X.BIN")->start();
    w.filler.remove({"A:/X.BIN"});
    // One file alone first: a new mcopy takes the first free clusters.
    w.filler.put("A:/SUB", {late.front()});
    w.filler.put("A:/SUB", {late.begin() + 1, late.end()});
    const FatImage grown(w.image);
    const std::vector<std::uint32_t> clusters = grown.chain(directoryCluster(grown, "SUB"));
    EXPECT_EQ(clusters.size(), 2u);
    EXPECT_LT(clusters.back(), clusters.front()) << "SUB did not grow below its first cluster";
    w.quenz("A:\\SUB\\*.*");
    w.filler.tool({"mrd", "A:/SUB"});
    Expected e;
    e.listed = {{"?UB", directory}};
    for (const auto& [name, size] : early) e.listed["?UB\\?" + name.substr(1)] = byTable;
    for (const auto& [name, size] : late) e.listed["?UB\\?" + name.substr(1)] = byTable;
    for (const auto& [name, size] : e.listed) {
        if (name == "?UB") continue;
        const std::string rest = name.substr(5);
        e.copies["#UB/#" + rest] = w.original("SUB/F" + rest);
        e.inPlace["A:/#UB/#" + rest] = w.original("SUB/F" + rest);
    }
    e.listed["?.BIN"] = reusedBy(x, "?UB\\?" + late.front().first.substr(1));
    e.copiesExit = e.inPlaceExit = 1;
    return e;
}

// SUB\A.TXT is erased through quenz and SUB removed; LATE.TXT, deleted by
// mtools, begins in SUB's cluster and is dated after it: SUB is not
// recoverable, its file is. /TO: makes SUB's folder under a placeholder
// name and copies the file into it; in place the file waits for its
// directory.
Expected folderNotMade(World& w) {
    w.filler.tool({"mmd", "A:/SUB"});
    w.filler.put("A:/SUB", {{"A.TXT", 2 * w.bpc + 1}});
    // Written while SUB's clusters are in use, so that they stay as they are.
    w.filler.put("A:/", {{"LATE.TXT", 100}});
    w.filler.remove({"A:/LATE.TXT"});
    w.quenz("A:\\SUB\\*.*");
    w.filler.tool({"mrd", "A:/SUB"});
    std::uint32_t sub = 0;
    w.edit([&](Bytes& bytes, const FatImage& now) {
        const Entry folder = erased(now, 0, "SUB");
        const Entry late = erased(now, 0, "LATE.TXT");
        sub = folder.start();
        std::uint8_t* entry = bytes.data() + late.offset;
        dos::store16(entry + 26, static_cast<std::uint16_t>(sub));
        // A year after SUB was made.
        dos::store16(entry + 24, static_cast<std::uint16_t>(dos::load16(folder.bytes.data() + 24) + (1u << 9)));
    });
    const FatImage now(w.image);
    const auto at = now.bytes().begin() + static_cast<std::ptrdiff_t>(now.layout().clusterOffset(sub));
    const Bytes cluster(at, at + 100);  // what a guess from SUB's cluster gives
    const Bytes a = w.original("SUB/A.TXT");
    Expected e;
    e.listed = {{"?UB", reusedBy(sub, "?ATE.TXT")}, {"?UB\\?.TXT", byTable}, {"?ATE.TXT", byGuess}};
    e.copies = {{"_UB/#.TXT", a}, {"#ATE.TXT", cluster}};
    e.said = {"?UB was not made as a folder; its files go into " + w.env.path("host").string() + "/_UB."};
    e.inPlace = {{"A:/#ATE.TXT", cluster}};
    e.copiesExit = e.inPlaceExit = 1;
    return e;
}

struct Shape {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

class UnquenzScenarios : public ::testing::TestWithParam<std::tuple<Scenario, Shape>> {};

TEST_P(UnquenzScenarios, ListCopyAndRestore) {
    const auto& [scenario, shape] = GetParam();
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", shape.mkfs, shape.kib);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    World world{env, filler, image, recovery_check::layoutOf(vorn_test::readBytes(image)).bytesPerCluster()};
    Expected e = scenario.build(world);
    ASSERT_FALSE(HasFailure()) << "the world could not be built";
    const vorn_test::ImageBytes built = vorn_test::ImageBytes::read(image);

    const ProcessResult listed = unquenz(env, {e.argument, "/LIST"});
    EXPECT_EQ(howByName(listed.out), e.listed) << listed.out;
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(image), built)) << "/LIST changed the image";
    for (const auto& [argument, count] : e.listCounts) {
        const ProcessResult r = unquenz(env, {argument, "/LIST"});
        EXPECT_EQ(howByName(r.out).size(), count) << argument << "\n" << r.out;
    }
    for (const auto& [argument, how] : e.listedElsewhere) {
        const ProcessResult r = unquenz(env, {argument, "/LIST"});
        EXPECT_EQ(howByName(r.out), how) << argument << "\n" << r.out;
    }

    const fs::path host = env.path("host");
    fs::create_directory(host);
    std::vector<std::string> copyArguments{e.argument, "/ALL", "/TO:" + host.string()};
    copyArguments.insert(copyArguments.end(), e.extraArguments.begin(), e.extraArguments.end());
    const ProcessResult copied = unquenz(env, copyArguments);
    EXPECT_EQ(copied.exitCode, e.copiesExit) << copied.out;
    expectSameFiles(hostTree(host), e.copies, copied.out);
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(image), built)) << "/TO: changed the image";
    for (const std::string& line : e.said) EXPECT_NE(copied.out.find(line + "\n"), std::string::npos) << line;
    const std::map<std::string, std::string> copiedHow = howByName(copied.out);
    for (const auto& [name, how] : e.listedWithCopies) {
        const auto it = copiedHow.find(name);
        EXPECT_TRUE(it != copiedHow.end() && it->second == how) << name << ": " << how << "\n" << copied.out;
    }

    std::vector<std::string> restoreArguments{e.argument, "/ALL"};
    restoreArguments.insert(restoreArguments.end(), e.extraArguments.begin(), e.extraArguments.end());
    const ProcessResult restored = unquenz(env, restoreArguments);
    EXPECT_EQ(restored.exitCode, e.inPlaceExit) << restored.out;
    for (const auto& [path, bytes] : e.inPlace) {
        ASSERT_TRUE(env.exists(path)) << path << "\n" << restored.out;
        const std::string got = env.readFile(path);
        EXPECT_TRUE(Bytes(got.begin(), got.end()) == bytes) << path << " is not restored byte for byte";
    }
    // Nothing else came back: every live file is one expected or one that
    // was never erased.
    std::size_t liveRestored = 0;
    for (const Entry& f : FatImage(image).files())
        liveRestored += f.path.find('#') != std::string::npos || f.path.find('$') != std::string::npos ||
                        f.path.find('&') != std::string::npos;
    EXPECT_EQ(liveRestored, e.inPlace.size()) << restored.out;
    if (e.fsckAfter) recovery_check::expectClean(image);
}

const std::vector<Scenario> scenarios{
    {"ReusedStartCluster", reusedStartCluster},
    {"SameStartTwice", sameStartTwice},
    {"SameStartSameTime", sameStartSameTime},
    {"GuessVersusExact", guessVersusExact},
    {"RemovedTree", [](World& w) { return removedTree(w, true); }},
    {"RemovedTreeWithoutATable", [](World& w) { return removedTree(w, false); }},
    {"AllocatedNeighbours", allocatedNeighbours},
    {"UnreadableTable", [](World& w) { return unreadableTable(w, false); }},
    {"UnreadableTableWithGuess", [](World& w) { return unreadableTable(w, true); }},
    {"LaterFileOverATableChain", laterFileOverATableChain},
    {"LostLaterFileOverATableChain", lostLaterFileOverATableChain},
    {"LaterFileInAnUnfoundFolder", laterFileInAnUnfoundFolder},
    {"MoveThenErase", moveThenErase},
    {"TieDecidedByChainLength", tieDecidedByChainLength},
    {"InterleavedFolders", [](World& w) { return interleavedFolders(w, false); }},
    {"InterleavedFoldersInTheTable", [](World& w) { return interleavedFolders(w, true); }},
    {"UnfoundFolderBetween", unfoundFolderBetween},
    {"SplitFolder", splitFolder},
    {"FolderEntryGone", folderEntryGone},
    {"FolderEntryGoneWithoutTable", folderEntryGoneWithoutTable},
    {"FolderNotMade", folderNotMade},
};

INSTANTIATE_TEST_SUITE_P(
    Scenarios, UnquenzScenarios,
    ::testing::Combine(::testing::ValuesIn(scenarios),
                       ::testing::Values(Shape{"Fat12", {"-F", "12"}, 1440},
                                         Shape{"Fat16", {"-F", "16", "-S", "2048", "-s", "1", "-r", "256"}, 32768})),
    [](const auto& row) { return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name; });

// The files of folders that no folder found holds, on FAT32, where the
// free clusters searched for them are many.
const std::vector<Scenario> orphanScenarios{
    {"LaterFileInAnUnfoundFolder", laterFileInAnUnfoundFolder},
    {"FolderEntryGone", folderEntryGone},
    {"FolderEntryGoneWithoutTable", folderEntryGoneWithoutTable},
};

INSTANTIATE_TEST_SUITE_P(OrphansOnFat32, UnquenzScenarios,
                         ::testing::Combine(::testing::ValuesIn(orphanScenarios),
                                            ::testing::Values(Shape{"Fat32", {"-F", "32", "-s", "1"}, 36000})),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
                         });

// A copy keeps the erased entry's date and time as its modification time.
TEST(UnquenzCopies, KeepTheEntrysDateAndTime) {
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    filler.put("A:/", {{"DATED.TXT", 700}});  // batch 1
    const ProcessResult erased =
        env.run({vorn_test::programPath("command.com").string(), "/c", "erase A:\\DATED.TXT"}, "Y\n");
    ASSERT_EQ(erased.exitCode, 0) << erased.out;
    const fs::path host = env.path("host");
    fs::create_directory(host);
    const ProcessResult copied = unquenz(env, {"A:\\DATED.TXT", "/ALL", "/TO:" + host.string()});
    ASSERT_EQ(copied.exitCode, 0) << copied.out;
    struct stat s {};
    ASSERT_EQ(::stat((host / "#ATED.TXT").c_str(), &s), 0);
    EXPECT_EQ(s.st_mtime, Filler::batchTime(1));
}

}  // namespace

namespace {

// Two entries in conflict come back only by the user's explicit choice
// (through a pipe, as here, only with /GUESS): asked, the one chosen is restored by its table chain, byte for byte, and
// the other then finds its clusters in use.
TEST(UnquenzConflicts, ComeBackOnlyWhenChosen) {
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    World world{env, filler, image, 512};
    sameStartSameTime(world);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the world could not be built";
    const Bytes fresh = world.original("NEW.BIN");

    const ProcessResult declined = unquenz(env, {"A:\\*.BIN", "/GUESS"}, "NN");
    EXPECT_NE(declined.out.find("Recover it anyway (Y/N)? N\n"), std::string::npos) << declined.out;
    const ProcessResult chosen = unquenz(env, {"A:\\?EW.BIN", "/GUESS"}, "YN");
    EXPECT_EQ(chosen.exitCode, 0) << chosen.out;
    const std::string got = env.readFile("A:/NEW.BIN");
    EXPECT_TRUE(Bytes(got.begin(), got.end()) == fresh);
    const ProcessResult other = unquenz(env, {"A:\\?.BIN", "/LIST"});
    EXPECT_NE(other.out.find("is in use by a file now"), std::string::npos) << other.out;
    recovery_check::expectClean(image);
}

}  // namespace

namespace {

// The table's own entry, erased with the table, is no user file.
TEST(UnquenzTableEntry, IsNeverOffered) {
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    World world{env, filler, image, 512};
    filler.put("A:/", {{"X.TXT", 900}});
    world.quenz("A:\\X.TXT");
    filler.tool({"mattrib", "-r", "A:/VORNFILE.TAB"});
    filler.tool({"mdel", "A:/VORNFILE.TAB"});
    ASSERT_FALSE(::testing::Test::HasFailure());
    const ProcessResult listed = unquenz(env, {"A:\\", "/LIST"});
    EXPECT_EQ(howByName(listed.out), (std::map<std::string, std::string>{{"?.TXT", byGuess}})) << listed.out;
    const ProcessResult named = unquenz(env, {"A:\\?ORNFILE.TAB", "/LIST"});
    EXPECT_EQ(named.out, "No erased files found.\n");
}

}  // namespace

// The files of a directory cluster that no directory holds come back only
// with a run on the root: a run on a live subdirectory leaves them alone.
TEST(UnquenzOrphanFiles, ComeBackOnlyFromTheRoot) {
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    World world{env, filler, image, recovery_check::layoutOf(vorn_test::readBytes(image)).bytesPerCluster()};
    // Empty, so that it takes no cluster that the others' files take later.
    filler.tool({"mmd", "A:/LIVE"});
    filler.put("A:/LIVE", {{"LIVE.BIN", 0}});
    const Bytes live = filler.contents().at("LIVE/LIVE.BIN");
    world.quenz("A:\\LIVE\\LIVE.BIN");
    const Expected e = folderEntryGone(world);
    ASSERT_FALSE(HasFailure()) << "the world could not be built";
    for (const auto& [argument, want] :
         {std::pair<std::string, std::map<std::string, Bytes>>{"A:\\LIVE\\*.*", {{"#IVE.BIN", live}}},
          {"A:\\LIVE", {{"#IVE.BIN", live}}},
          {"A:\\*.* /S", [&] {
               std::map<std::string, Bytes> all = e.copies;
               all["LIVE/#IVE.BIN"] = live;
               return all;
           }()}}) {
        const fs::path host = env.path("host");
        fs::remove_all(host);
        fs::create_directory(host);
        std::vector<std::string> arguments{argument.substr(0, argument.find(' ')), "/ALL", "/TO:" + host.string()};
        if (argument.find(' ') != std::string::npos) arguments.push_back(argument.substr(argument.find(' ') + 1));
        const ProcessResult copied = unquenz(env, arguments);
        EXPECT_EQ(copied.exitCode, 0) << argument << "\n" << copied.out;
        expectSameFiles(hostTree(host), want, copied.out);
    }
}
