// SPDX-License-Identifier: MIT
// unquenz from end to end: worlds made with mkfs.fat and mtools, files
// erased through quenz or by the interpreter alone, and then what unquenz
// says of each erased file and what it brings back - in place (read back
// with mcopy) and into a folder of this computer - compared byte for byte
// with what was written, fsck.fat finding the volume clean.
//
// A restored file keeps its name but for the first character, which the
// erase lost: '#', or the next free of the list where that name is taken.
// Restored files are therefore matched to the erased ones by the rest of
// the name and by their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ondisk/bytes.h"
#include "dos/services.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"
#include "unquenz/evidence.h"
#include "unquenz/recoverability.h"
#include "unquenz/recovery_state.h"
#include "unquenz/restoring.h"
#include "unquenz/volume_reading.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::Entry;
using recovery_check::FatImage;
using recovery_check::Filler;
using recovery_check::Layout;
using vorn_test::ProcessResult;
using vorn_test::TestEnvironment;

constexpr const char* firstCharacters = "#$&-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string byTable = "recoverable by the Vorn File Table";
const std::string byGuess = "recoverable only by a guess: its clusters may hold another file's data";
const std::string emptyFile = "recoverable: an empty file";
const std::string pastTheEnd = "not recoverable: the file would run past the drive's last cluster";

std::string reusedBy(std::uint32_t cluster, const std::string& name) {
    return "not recoverable: cluster " + std::to_string(cluster) + " was reused by " + name + " (erased later)";
}

std::string inUse(std::uint32_t cluster) {
    return "not recoverable: cluster " + std::to_string(cluster) + " is in use by a file now";
}

ProcessResult unquenz(TestEnvironment& env, const std::vector<std::string>& arguments, const std::string& input = "") {
    std::vector<std::string> argv{vorn_test::programPath("unquenz").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return env.run(argv, input);
}

void quenz(TestEnvironment& env, const std::string& argument) {
    const ProcessResult r = recovery_check::runQuenz(env, {argument});
    ASSERT_EQ(r.exitCode, 0) << argument << ": " << r.out << r.err;
}

// ERASE by the interpreter alone: nothing is recorded.
void eraseAlone(TestEnvironment& env, const std::string& argument) {
    const ProcessResult r = env.run({vorn_test::programPath("command.com").string(), "/c", "erase " + argument}, "Y\n");
    ASSERT_EQ(r.exitCode, 0) << argument << ": " << r.out << r.err;
}

// One line of what unquenz says of an erased file.
struct Listed {
    std::string name;  // with '?' for the lost first character
    std::uint32_t size = 0;
    std::string how;
};

std::vector<Listed> listing(const std::string& out) {
    static const std::regex line(R"(^(\S+) +(\d+)  \d\d-\d\d-\d{4} +\d+:\d\d  (.+)$)");
    std::vector<Listed> found;
    std::istringstream in(out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
        if (std::regex_match(text, m, line))
            found.push_back({m[1], static_cast<std::uint32_t>(std::stoul(m[2])), m[3]});
    return found;
}

// How each listed file can be recovered, by its listed name; the names of
// these listings differ beyond the first character.
std::map<std::string, std::string> howByName(const std::string& out) {
    std::map<std::string, std::string> how;
    for (const Listed& l : listing(out)) {
        EXPECT_EQ(how.count(l.name), 0u) << l.name << " is listed twice:\n" << out;
        how[l.name] = l.how;
    }
    return how;
}

// The files that `filler` put directly into `directory`, by name.
std::map<std::string, Bytes> filesIn(const Filler& filler, const std::string& directory) {
    std::map<std::string, Bytes> out;
    const std::string prefix = directory + "/";
    for (const auto& [path, bytes] : filler.contents())
        if (path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos)
            out[path.substr(prefix.size())] = bytes;
    return out;
}

// Every erased file came back exactly once, byte for byte, named as it was
// but for the first character; the names of a group that differ only in
// that character take the first ones of the list, one each.
void expectRestored(const std::map<std::string, Bytes>& erased, const std::map<std::string, Bytes>& restored) {
    std::map<std::string, std::vector<Bytes>> wanted;
    std::map<std::string, std::vector<Bytes>> got;
    std::map<std::string, std::set<char>> firsts;
    for (const auto& [name, bytes] : erased) wanted[name.substr(1)].push_back(bytes);
    for (const auto& [name, bytes] : restored) {
        got[name.substr(1)].push_back(bytes);
        firsts[name.substr(1)].insert(name[0]);
    }
    EXPECT_EQ(restored.size(), erased.size());
    for (auto& [rest, contents] : wanted) {
        SCOPED_TRACE("?" + rest);
        std::vector<Bytes>& back = got[rest];
        std::sort(contents.begin(), contents.end());
        std::sort(back.begin(), back.end());
        EXPECT_TRUE(back == contents) << back.size() << " files came back for " << contents.size()
                                      << " erased, or not byte for byte";
        EXPECT_EQ(firsts[rest], std::set<char>(firstCharacters, firstCharacters + contents.size()));
    }
    for (const auto& [rest, contents] : got)
        EXPECT_TRUE(wanted.count(rest)) << "?" << rest << " came back but was never erased";
}

std::map<std::string, Bytes> hostFiles(const fs::path& folder) {
    std::map<std::string, Bytes> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out[entry.path().filename().string()] = vorn_test::readBytes(entry.path());
    return out;
}

// The files of a directory of the image as mcopy reads them, but those named.
std::map<std::string, Bytes> imageFiles(TestEnvironment& env, const std::string& dosDirectory,
                                        const std::set<std::string>& leaveOut) {
    std::map<std::string, Bytes> out;
    for (const std::string& name : env.list(dosDirectory)) {
        if (leaveOut.count(name)) continue;
        const std::string bytes = env.readFile(dosDirectory + "/" + name);
        out[name] = Bytes(bytes.begin(), bytes.end());
    }
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first cluster of the directory at `path` ("DOCS/OLD"), 0 for the root.
std::uint32_t directoryCluster(const FatImage& image, const std::string& path) {
    std::uint32_t cluster = 0;
    std::string prefix;
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        const std::vector<Entry> entries = image.directory(cluster, prefix);
        const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) {
            return x.bytes[0] != 0xE5 && x.isDirectory() && x.path == prefix + part;
        });
        if (e == entries.end()) {
            ADD_FAILURE() << "no directory " << path;
            return 0;
        }
        cluster = e->start();
        prefix += part + "/";
    }
    return cluster;
}

// The erased entry of `directory` named `name` but for the first character.
Entry erasedEntry(const FatImage& image, const std::string& directory, const std::string& name) {
    for (const Entry& e : image.directory(directoryCluster(image, directory), ""))
        if (e.bytes[0] == 0xE5 && e.path.substr(1) == name.substr(1)) return e;
    ADD_FAILURE() << "no erased " << name << " in " << directory;
    return Entry{};
}

std::uint32_t firstFreeCluster(const FatImage& image) {
    for (std::uint32_t k = 2; image.layout().isCluster(k); ++k)
        if (image.link(k) == 0) return k;
    return 0;
}

bool contiguous(const std::vector<std::uint32_t>& chain) {
    for (std::size_t i = 1; i < chain.size(); ++i)
        if (chain[i] != chain[i - 1] + 1) return false;
    return true;
}

// ---- The large drive ---------------------------------------------------------------------

// 64 MiB of FAT16 in drive C: with a few hundred files in nested
// directories, a third of them fragmented, and in DOCS names that differ
// only in their first character; every file of DOCS erased through quenz.
// /LIST and /TO: leave the image as it is; /TO: and then /ALL in place
// bring every one back byte for byte; nothing else on the drive changes.
TEST(UnquenzRecoveryLargeDrive, EveryFileErasedThroughQuenzComesBackByteForByte) {
    TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("c.img", {"-F", "16"}, 65536);
    env.addDrive('C', image);
    env.setCurrentDirectory("C:/");
    const Layout g = recovery_check::layoutOf(vorn_test::readBytes(image));
    ASSERT_FALSE(g.fat12);
    const std::uint32_t bpc = g.bytesPerCluster();
    const std::vector<std::pair<std::string, int>> folders{{"DOCS", 120}, {"DOCS/OLD", 40}, {"DOCS/SUB", 30},
                                                           {"WORK", 50},  {"WORK/SUB", 40}, {"ARCHIVE", 40}};
    std::vector<std::string> mmd{"mmd"};
    for (const auto& [folder, count] : folders) mmd.push_back("C:/" + folder);
    filler.tool(mmd);

    // Every third file goes into one-cluster gaps, one cluster at a time; in
    // DOCS a few more whose names differ from others only in the first
    // character.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::size_t>>>> fragmented, plain;
    std::size_t gaps = 0;
    for (const auto& [folder, count] : folders) {
        std::vector<std::pair<std::string, std::size_t>> f, p;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i) + (i % 2 ? ".DAT" : ".TXT");
            if (i % 3 == 0) {
                const std::size_t size = static_cast<std::size_t>(2 + i / 3 % 3) * bpc - static_cast<std::size_t>(i);
                f.emplace_back("FR" + n, size);
                if (folder == "DOCS" && i % 9 == 0) f.emplace_back("GR" + n, size + 1);
            } else {
                p.emplace_back("F" + n, static_cast<std::size_t>(i * 397 % (6 * bpc)));
                if (folder == "DOCS" && i % 10 == 1) {
                    p.emplace_back("G" + n, static_cast<std::size_t>(i * 397 % (6 * bpc)));
                    p.emplace_back("H" + n, static_cast<std::size_t>(i * 31));
                }
            }
        }
        if (folder == "DOCS") p.emplace_back("EMPTY.TXT", 0);
        for (const auto& [name, size] : f) gaps += (size + bpc - 1) / bpc;
        fragmented.emplace_back(folder, f);
        plain.emplace_back(folder, p);
    }
    filler.makeGaps("C:/PADS", gaps, bpc);
    for (const auto& [folder, files] : fragmented) filler.put("C:/" + folder, files);
    for (const auto& [folder, files] : plain) filler.put("C:/" + folder, files);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the drive could not be filled";
    const std::size_t total =
        static_cast<std::size_t>(std::count_if(filler.contents().begin(), filler.contents().end(),
                                               [](const auto& file) { return file.first.rfind("PADS/", 0) != 0; }));
    ASSERT_GE(total, 300u);
    ASSERT_GE(FatImage(image).fragmentedFiles() * 3, total);

    const std::map<std::string, Bytes> erased = filesIn(filler, "DOCS");
    ASSERT_GE(erased.size(), 130u);
    {
        const FatImage now(image);
        std::size_t fragmentedInDocs = 0;
        for (const auto& [name, bytes] : erased)
            fragmentedInDocs += !contiguous(now.chain(now.file("DOCS/" + name)->start()));
        ASSERT_GE(fragmentedInDocs * 4, erased.size());
    }
    quenz(env, "C:\\DOCS\\*.*");
    ASSERT_EQ(env.list("C:/DOCS"), (std::vector<std::string>{"OLD", "SUB"}));
    const Bytes afterErase = vorn_test::readBytes(image);

    const ProcessResult listed = unquenz(env, {"C:\\DOCS\\*.*", "/LIST"});
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    std::multiset<std::string> listedFiles, erasedFiles;
    for (const Listed& l : listing(listed.out)) {
        EXPECT_EQ(l.how, l.size == 0 ? emptyFile : byTable) << l.name;
        listedFiles.insert(l.name.substr(1) + " " + std::to_string(l.size));
    }
    for (const auto& [name, bytes] : erased) erasedFiles.insert(name.substr(1) + " " + std::to_string(bytes.size()));
    EXPECT_EQ(listedFiles, erasedFiles);
    EXPECT_EQ(vorn_test::readBytes(image), afterErase) << "/LIST changed the image";

    const fs::path host = env.path("host");
    fs::create_directory(host);
    const ProcessResult copied = unquenz(env, {"C:\\DOCS\\*.*", "/ALL", "/TO:" + host.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out;
    {
        SCOPED_TRACE("copied to the host");
        expectRestored(erased, hostFiles(host));
    }
    EXPECT_EQ(vorn_test::readBytes(image), afterErase) << "/TO: changed the image";

    const ProcessResult restored = unquenz(env, {"C:\\DOCS\\*.*", "/ALL"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out;
    {
        SCOPED_TRACE("restored in place");
        expectRestored(erased, imageFiles(env, "C:/DOCS", {"OLD", "SUB"}));
    }
    const FatImage after(image);
    for (const auto& [path, bytes] : filler.contents()) {
        if (path.rfind("DOCS/", 0) == 0 && path.find('/', 5) == std::string::npos) continue;  // erased and restored
        const std::optional<Entry> live = after.file(path);
        ASSERT_TRUE(live.has_value()) << path;
        EXPECT_TRUE(after.contentOf(*live) == bytes) << path << " changed";
    }
    recovery_check::expectClean(image);
}

// ---- Cases that share a world, on drives of several shapes ----------------------------------

struct Shape {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

void PrintTo(const Shape& s, std::ostream* out) { *out << s.name; }

class UnquenzRecoveryCases : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        image_ = env_.makeImage("a.img", GetParam().mkfs, GetParam().kib);
        env_.addDrive('A', image_);
        env_.setCurrentDirectory("A:/");
        g_ = recovery_check::layoutOf(vorn_test::readBytes(image_));
        bpc_ = g_.bytesPerCluster();
    }

    // What /LIST says of a directory, checked to change nothing.
    std::map<std::string, std::string> list(const std::string& argument) {
        const Bytes before = vorn_test::readBytes(image_);
        const ProcessResult r = unquenz(env_, {argument, "/LIST"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(vorn_test::readBytes(image_), before) << "/LIST " << argument << " changed the image";
        return howByName(r.out);
    }

    Bytes original(const std::string& path) const { return filler_.contents().at(path); }
    Bytes read(const std::string& dosPath) { return bytesOf(env_.readFile(dosPath)); }

    TestEnvironment env_;
    Filler filler_{env_};
    fs::path image_;
    Layout g_;
    std::uint32_t bpc_ = 0;
};

// Erased through quenz: a fragmented file, a file whose chain has an entry
// that lies across two FAT sectors (with 12-bit entries), one byte, an empty
// file - all by the table, in place and as copies. REUSED.TXT, whose first
// cluster a later file took, is not recoverable. STALE.TXT's table entries
// were recorded over when BB.TXT, written into its first two clusters, was
// erased through quenz: the table now gives a chain of two clusters from
// its start, where its size needs three, so it is not trusted; and BB.TXT,
// written later, begins at its start cluster: it was reused.
TEST_P(UnquenzRecoveryCases, ErasedThroughQuenz) {
    filler_.tool({"mmd", "A:/DOCS", "A:/WORK", "A:/KEEP"});
    filler_.put("A:/DOCS", {{"STALE.TXT", 3 * bpc_ - 5}, {"REUSED.TXT", 2 * bpc_ + 9}});
    filler_.makeGaps("A:/PADS", 4, bpc_);
    filler_.put("A:/DOCS", {{"FRAG.TXT", 4 * bpc_ - 100}, {"ONE.TXT", 1}, {"EMPTY.TXT", 0}});
    // BIG.DAT from the first free cluster up to the first cluster whose
    // 12-bit entry starts in the last byte of a FAT sector: its end mark lies
    // across two sectors, and no other cluster restored later has its entry
    // in the second one.
    std::uint32_t across = 0;
    std::uint32_t bigClusters = 6;
    if (g_.fat12) {
        const std::uint32_t from = firstFreeCluster(FatImage(image_));
        across = from;
        while (3 * across / 2 % g_.bytesPerSector != g_.bytesPerSector - 1) ++across;
        bigClusters = across - from + 1;
    }
    filler_.put("A:/DOCS", {{"BIG.DAT", std::size_t{bigClusters} * bpc_ - 77}});
    ASSERT_FALSE(HasFailure()) << "the drive could not be filled";
    {
        const FatImage now(image_);
        ASSERT_FALSE(contiguous(now.chain(now.file("DOCS/FRAG.TXT")->start())));
        const std::vector<std::uint32_t> big = now.chain(now.file("DOCS/BIG.DAT")->start());
        if (g_.fat12) {
            ASSERT_EQ(big.back(), across);
        }
    }

    quenz(env_, "A:\\DOCS\\REUSED.TXT");
    filler_.put("A:/KEEP", {{"LATER.TXT", bpc_ / 2}});
    quenz(env_, "A:\\DOCS\\STALE.TXT");
    filler_.put("A:/WORK", {{"BB.TXT", 2 * bpc_ - 1}});
    quenz(env_, "A:\\WORK\\BB.TXT");
    quenz(env_, "A:\\DOCS\\*.*");
    const FatImage erased(image_);
    const Entry reused = erasedEntry(erased, "DOCS", "REUSED.TXT");
    const Entry stale = erasedEntry(erased, "DOCS", "STALE.TXT");
    ASSERT_EQ(erased.file("KEEP/LATER.TXT")->start(), reused.start()) << "LATER.TXT was to take REUSED.TXT's place";
    ASSERT_EQ(erasedEntry(erased, "WORK", "BB.TXT").start(), stale.start()) << "BB.TXT was to take STALE.TXT's place";

    EXPECT_EQ(list("A:\\DOCS\\*.*"),
              (std::map<std::string, std::string>{{"?TALE.TXT", reusedBy(stale.start(), "\\WORK\\?B.TXT")},
                                                  {"?EUSED.TXT", inUse(reused.start())},
                                                  {"?RAG.TXT", byTable},
                                                  {"?NE.TXT", byTable},
                                                  {"?MPTY.TXT", emptyFile},
                                                  {"?IG.DAT", byTable}}));
    EXPECT_EQ(list("A:\\WORK"), (std::map<std::string, std::string>{{"?B.TXT", byTable}}));

    // As copies: every file the table knows; the image stays as it is.
    const Bytes before = vorn_test::readBytes(image_);
    const fs::path host = env_.path("host");
    fs::create_directory(host);
    const ProcessResult copied = unquenz(env_, {"A:\\DOCS", "/ALL", "/TO:" + host.string()});
    EXPECT_EQ(copied.exitCode, 1) << "REUSED.TXT cannot be recovered:\n" << copied.out;
    EXPECT_EQ(vorn_test::readBytes(image_), before) << "/TO: changed the image";
    const std::map<std::string, Bytes> copies = hostFiles(host);
    for (const char* name : {"FRAG.TXT", "ONE.TXT", "EMPTY.TXT", "BIG.DAT"}) {
        const std::string restoredName = std::string("#") + (name + 1);
        ASSERT_TRUE(copies.count(restoredName)) << restoredName << "\n" << copied.out;
        EXPECT_TRUE(copies.at(restoredName) == original(std::string("DOCS/") + name)) << name;
    }
    EXPECT_FALSE(copies.count("#EUSED.TXT"));

    // In place: BB.TXT first; STALE.TXT then has a cluster in use as well.
    const ProcessResult work = unquenz(env_, {"A:\\WORK\\*.*", "/ALL"});
    EXPECT_EQ(work.exitCode, 0) << work.out;
    EXPECT_EQ(read("A:/WORK/#B.TXT"), original("WORK/BB.TXT"));
    const ProcessResult docs = unquenz(env_, {"A:\\DOCS\\*.*", "/ALL"});
    EXPECT_EQ(docs.exitCode, 1) << docs.out;
    EXPECT_EQ(howByName(docs.out).at("?TALE.TXT"), inUse(stale.start()));
    for (const char* name : {"FRAG.TXT", "ONE.TXT", "EMPTY.TXT", "BIG.DAT"})
        EXPECT_EQ(read(std::string("A:/DOCS/#") + (name + 1)), original(std::string("DOCS/") + name)) << name;
    EXPECT_EQ(env_.list("A:/DOCS"), (std::vector<std::string>{"#RAG.TXT", "#NE.TXT", "#MPTY.TXT", "#IG.DAT"}));
    EXPECT_EQ(read("A:/KEEP/LATER.TXT"), original("KEEP/LATER.TXT"));
    recovery_check::expectClean(image_);
}

// A fresh drive that quenz never saw, every file erased by the interpreter
// alone. CONTIG.TXT was contiguous: its guess brings it back. FRAG.TXT was
// fragmented, and the files between its pieces are erased too, so its guess
// would run into the first cluster of H0, erased too: the guess is skipped,
// saying so, and H0 keeps its cluster. GONE.TXT's
// first cluster went to a later file. HUGE.TXT's entry claims 4 GiB - 1
// bytes (a damaged entry). GHOST.TXT lies after the directory's end marker,
// where DOS never looks: it is not there.
TEST_P(UnquenzRecoveryCases, ErasedWithoutATable) {
    filler_.tool({"mmd", "A:/DOCS", "A:/KEEP", "A:/PADS"});
    filler_.put("A:/DOCS", {{"GONE.TXT", 2 * bpc_}});
    filler_.put("A:/PADS", {{"P0", bpc_}, {"H0", bpc_}, {"P1", bpc_}, {"H1", bpc_}, {"P2", bpc_}, {"H2", bpc_}});
    filler_.remove({"A:/PADS/P0", "A:/PADS/P1", "A:/PADS/P2"});
    filler_.put("A:/DOCS",
                {{"FRAG.TXT", 3 * bpc_ - 7}, {"CONTIG.TXT", 5 * bpc_ + 3}, {"EMPTY.TXT", 0}, {"HUGE.TXT", bpc_}});
    ASSERT_FALSE(HasFailure()) << "the drive could not be filled";
    ASSERT_FALSE(contiguous(FatImage(image_).chain(FatImage(image_).file("DOCS/FRAG.TXT")->start())));
    // GONE.TXT's clusters are now the first free ones: NEW.TXT takes the
    // first of them (and its entry goes elsewhere, so GONE.TXT's stays).
    eraseAlone(env_, "A:\\DOCS\\GONE.TXT");
    filler_.put("A:/KEEP", {{"NEW.TXT", bpc_ / 2}});
    eraseAlone(env_, "A:\\PADS\\*.*");
    eraseAlone(env_, "A:\\DOCS\\*.*");

    Bytes bytes = vorn_test::readBytes(image_);
    std::uint32_t gone = 0;
    std::uint32_t frag = 0;  // H0 begins right after it
    {
        const FatImage erased(bytes);
        gone = erasedEntry(erased, "DOCS", "GONE.TXT").start();
        frag = erasedEntry(erased, "DOCS", "FRAG.TXT").start();
        ASSERT_EQ(erased.file("KEEP/NEW.TXT")->start(), gone) << "NEW.TXT was to take GONE.TXT's place";
        dos::store32(bytes.data() + erasedEntry(erased, "DOCS", "HUGE.TXT").offset + 28, 0xFFFFFFFF);
        // GHOST.TXT: one free cluster near the drive's end, one slot past the
        // end marker.
        const std::vector<Entry> docs = erased.directory(directoryCluster(erased, "DOCS"), "");
        ASSERT_LT((docs.size() + 2) * 32, bpc_);
        Entry ghost = erasedEntry(erased, "DOCS", "CONTIG.TXT");
        std::copy_n("\xE5HOST   TXT", 11, ghost.bytes.begin());
        dos::store16(ghost.bytes.data() + 26, static_cast<std::uint16_t>(g_.clusterCount - 2));
        dos::store32(ghost.bytes.data() + 28, 100);
        ASSERT_EQ(erased.link(g_.clusterCount - 2), 0u);
        std::copy(ghost.bytes.begin(), ghost.bytes.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(docs.back().offset + 64));
    }
    vorn_test::writeBytes(image_, bytes);
    recovery_check::expectClean(image_);

    const ProcessResult listed = unquenz(env_, {"A:\\DOCS\\*.*", "/LIST"});
    EXPECT_EQ(listed.out.find("Vorn File Table"), std::string::npos) << listed.out;
    EXPECT_EQ(list("A:\\DOCS\\*.*"), (std::map<std::string, std::string>{
                                         {"?ONE.TXT", inUse(gone)},
                                         {"?RAG.TXT", "not recoverable: a guess would take cluster " +
                                                          std::to_string(frag + 1) + ", where \\PADS\\?0 begins"},
                                         {"?ONTIG.TXT", byGuess},
                                         {"?MPTY.TXT", emptyFile},
                                         {"?UGE.TXT", pastTheEnd}}));

    const ProcessResult restored = unquenz(env_, {"A:\\DOCS", "/ALL"});
    EXPECT_EQ(restored.exitCode, 1) << "GONE.TXT and HUGE.TXT cannot be recovered:\n" << restored.out;
    EXPECT_EQ(read("A:/DOCS/#ONTIG.TXT"), original("DOCS/CONTIG.TXT"));
    EXPECT_EQ(read("A:/DOCS/#MPTY.TXT"), Bytes{});
    EXPECT_EQ(env_.list("A:/DOCS"), (std::vector<std::string>{"#ONTIG.TXT", "#MPTY.TXT"}));
    EXPECT_EQ(read("A:/KEEP/NEW.TXT"), original("KEEP/NEW.TXT"));
    recovery_check::expectClean(image_);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, UnquenzRecoveryCases,
    ::testing::Values(Shape{"Fat12Diskette", {"-F", "12"}, 1440},
                      Shape{"Fat12Sectors2048", {"-F", "12", "-S", "2048", "-s", "1", "-r", "256"}, 4096},
                      Shape{"Fat16Sectors2048", {"-F", "16", "-S", "2048", "-s", "1", "-r", "256"}, 32768}),
    [](const ::testing::TestParamInfo<Shape>& row) { return std::string(row.param.name); });

// ---- The drive changing under a run -----------------------------------------------------------

// Between the look at the directory and the restore (while unquenz waits
// for an answer, say), another program put a new empty file into the erased
// entry's slot. The restore must leave the drive alone rather than write the
// old entry back over the new one.
TEST(UnquenzRecoveryChangedDrive, AnEntryTakenSinceTheLookIsLeftAlone) {
    TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    env.putFile("A:/X.TXT", std::string(1500, 'x'));
    env.putFile("A:/KEEP.TXT", "k");
    eraseAlone(env, "A:\\X.TXT");

    ASSERT_EQ(dos::startDos(), std::nullopt);
    unquenz::RecoveryState state;
    state.drive = *dos::Drive::fromLetter('A');
    ASSERT_TRUE(unquenz::readLayout(state));
    ASSERT_TRUE(unquenz::readFat(state));
    ASSERT_TRUE(unquenz::gatherEvidence(state));
    unquenz::judge(state);
    ASSERT_EQ(state.candidates.size(), 1u);
    unquenz::Candidate& candidate = state.candidates[0];
    ASSERT_EQ(candidate.verdict.kind, unquenz::Recovery::byGuess);

    env.putFile("A:/NEW.TXT", "");
    ASSERT_EQ(env.list("A:/"), (std::vector<std::string>{"NEW.TXT", "KEEP.TXT"}));
    const Bytes before = vorn_test::readBytes(image);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    const bool done = unquenz::restoreInPlace(state, candidate, 'X');
    std::fflush(stdout);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(done);
    EXPECT_EQ(said, "?.TXT is no longer recoverable: its directory entry has changed.\n");
    EXPECT_EQ(vorn_test::readBytes(image), before);
}

}  // namespace
