// SPDX-License-Identifier: MIT
// The file services over real images: creating, writing, reading, seeking,
// closing, attributes, searching and deleting, checked afterwards with
// mtools, fsck.fat and the image's own bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dos/services.h"
#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vorn_test::TestEnvironment;

using vorn_test::rows_by_title::PrintTo;

// The dereference happens at compile time, so a letter that fromLetter refused would stop the
// build instead of leaving an empty optional to be read while the tests run.
constexpr dos::Drive driveA = *dos::Drive::fromLetter('A');

// An error text from startDos means the start failed. ASSERT leaves only this helper, so the
// calling test runs on after a failure, already marked as failed. Tests call this again after
// mtools has changed an image, so that the services start afresh on the new contents.
void startDosOrFail() {
    const std::optional<std::string> error = dos::startDos();
    ASSERT_FALSE(error.has_value()) << *error;
}

// Multi-byte fields on the volume are little-endian: the bytes 34h 12h read as 1234h. There is no
// range check, so at + 1 must lie inside the buffer.
std::uint16_t word(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// The high half is widened to 32 bits before the shift, which would otherwise work on a promoted
// signed int and could run into its sign bit.
std::uint32_t dword(const Bytes& b, std::size_t at) { return word(b, at) | (std::uint32_t{word(b, at + 2)} << 16); }
// The inverse of word(): low byte first. The tests use it to build expected images and to plant
// old dates, so both must agree on the byte order.
void putWord(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The layout of an image, read from its boot sector by the test itself.
struct Geometry {
    // Members are initialised in the order they are declared here, whatever order the constructor
    // lists them in. The later ones are computed from the earlier ones (firstRoot, then firstData,
    // then clusters, then fat12), so moving a declaration would make a member read a value not yet
    // set.
    std::uint32_t bps, spc, reserved, fats, rootEntries, total, spf, firstRoot, firstData, clusters;
    bool fat12;

    // A zero 16-bit sector count at offset 19 means the count is the 32-bit one at offset 32, as
    // for 65536 sectors, one more than 16 bits hold. The root directory is rounded up to whole
    // sectors. With 1 reserved sector, two FATs of 9 sectors and 224 root entries in 512-byte
    // sectors, firstRoot is 1 + 18 = 19 and firstData is 19 + 14 = 33.
    explicit Geometry(const Bytes& b)
        : bps(word(b, 11)),
          spc(b[13]),
          reserved(word(b, 14)),
          fats(b[16]),
          rootEntries(word(b, 17)),
          total(word(b, 19) != 0 ? word(b, 19) : dword(b, 32)),
          spf(word(b, 22)),
          firstRoot(reserved + fats * spf),
          firstData(firstRoot + (rootEntries * 32 + bps - 1) / bps),
          clusters((total - firstData) / spc),
          fat12(clusters <= 4085) {}
    std::uint32_t bpc() const { return bps * spc; }
    // Copies lie one after another behind the reserved sectors, counted from 0. With 1 reserved
    // sector and 9 sectors per FAT, copy 1 starts at sector 10.
    std::size_t fatOffset(std::uint32_t copy) const { return std::size_t{reserved + copy * spf} * bps; }
    // Data clusters are numbered from 2, so cluster 2 sits at firstData. A k below 2 would wrap
    // around in the unsigned subtraction, so callers must pass only numbers from 2 to clusters +
    // 1.
    std::size_t clusterOffset(std::uint32_t k) const { return std::size_t{firstData + (k - 2) * spc} * bps; }
    // Returns the raw FAT value of cluster k in the given copy. Twelve-bit entries are packed two
    // to three bytes, so a word read at k * 3 / 2 also holds four bits of a neighbour. Cluster 4
    // is the low 12 bits of the word at byte 6, cluster 5 the high 12 bits of the word at byte 7.
    std::uint32_t entry(const Bytes& b, std::uint32_t copy, std::uint32_t k) const {
        const std::size_t at = fatOffset(copy) + (fat12 ? k * 3 / 2 : k * 2);
        const std::uint16_t w = word(b, at);
        return fat12 ? (k & 1 ? w >> 4 : w & 0xFFFu) : w;
    }
    bool isEnd(std::uint32_t v) const { return v >= (fat12 ? 0xFF8u : 0xFFF8u); }
    // The clusters of a chain, at most `clusters` of them.
    std::vector<std::uint32_t> chain(const Bytes& b, std::uint32_t k) const {
        std::vector<std::uint32_t> out;
        // There is no separate test for an end mark, because end marks lie above clusters + 1 and
        // stop the loop by range. A start of 0, as an empty file has, gives an empty chain. The
        // size limit ends the walk when damaged links form a loop. Links are read from FAT copy 0
        // only, so a difference in another copy has to be caught by expectFatCopiesEqual.
        while (k >= 2 && k <= clusters + 1 && out.size() < clusters) {
            out.push_back(k);
            k = entry(b, 0, k);
        }
        return out;
    }
    // Cuts one whole FAT copy out of the image, unused tail included, so that a comparison of two
    // copies also sees stray writes behind the last cluster's entry.
    Bytes fatCopy(const Bytes& b, std::uint32_t copy) const {
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(fatOffset(copy));
        return Bytes(from, from + static_cast<std::ptrdiff_t>(spf * bps));
    }
};

// Builds the 11-byte form a directory entry holds: name padded with blanks to 8, extension to 3,
// and no dot. "AB.C" becomes "AB", six blanks, "C" and two blanks. Case is kept, so pass
// upper-case names. "." and ".." do not come out in their on-disk form, which is why the search
// test leaves them out of its comparison.
std::string name11(const std::string& name) {
    const std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

// Byte offsets of the entries of a directory ("" for the root, or "SUB/DEEP").
std::vector<std::size_t> directorySlots(const Bytes& b, const Geometry& g, const std::string& dir);

// Byte offset of the live entry `name` in `dir`, if any.
std::optional<std::size_t> entryOffset(const Bytes& b, const Geometry& g, const std::string& dir,
                                       const std::string& name) {
    // This function and directorySlots call each other: finding an entry needs the slots of its
    // directory, and the slots of a subdirectory need the entry naming it in its parent. The
    // recursion ends at the root, whose slots come straight from the geometry.
    const std::string wanted = name11(name);
    for (std::size_t at : directorySlots(b, g, dir)) {
        // A first byte of 0 marks the end of the used entries, so what follows it is not looked at
        // even if old bytes there happen to match.
        if (b[at] == 0) break;
        // E5h marks a deleted entry, and the attribute value 0Fh a long-name part. Neither is a
        // live short name, and the bytes of a long-name part must not be compared as if they were
        // one.
        if (b[at] == 0xE5 || (b[at + 11] & 0x3F) == 0x0F) continue;
        if (std::equal(wanted.begin(), wanted.end(), b.begin() + static_cast<std::ptrdiff_t>(at))) return at;
    }
    return std::nullopt;
}

// The slots come in directory order, which for a subdirectory is the order of its cluster chain
// and not necessarily rising byte offsets. Code that wants the entry before another one must
// therefore step back in this list instead of subtracting 32 from an offset.
std::vector<std::size_t> directorySlots(const Bytes& b, const Geometry& g, const std::string& dir) {
    std::vector<std::size_t> slots;
    if (dir.empty()) {
        // The root of these volumes is a fixed area of rootEntries slots of 32 bytes before the
        // data clusters, so it has no chain to follow.
        for (std::uint32_t i = 0; i < g.rootEntries; ++i) slots.push_back(std::size_t{g.firstRoot} * g.bps + i * 32);
        return slots;
    }
    const std::size_t slash = dir.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : dir.substr(0, slash);
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so substr returns the whole name
    // and the parent is the root. "SUB/DEEP" splits into parent "SUB" and name "DEEP".
    const std::optional<std::size_t> at = entryOffset(b, g, parent, dir.substr(slash + 1));
    // A directory that does not exist yields no slots, so a lookup inside it ends as "not found"
    // rather than as a failure here.
    if (!at) return slots;
    // The word at offset 26 of an entry is its first cluster. A cluster of 512 bytes contributes
    // 16 slots.
    for (std::uint32_t k : g.chain(b, word(b, *at + 26)))
        for (std::uint32_t i = 0; i < g.bpc() / 32; ++i) slots.push_back(g.clusterOffset(k) + i * 32);
    return slots;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The i / 251 term keeps clusters from looking alike. Without it the bytes would repeat every 256,
// and each 512-byte cluster would hold the same data, hiding a mix-up of clusters. With seed 1,
// byte 0 is 7 while byte 512 is 9. Different seeds set the contents of different files apart.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return out;
}

// Creates `path` through the services and writes `content` in pieces of
// `piece` bytes.
void writeThroughServices(const std::string& path, const Bytes& content, std::size_t piece = 1000) {
    // The handle is opened by the creation itself. On any failed ASSERT the function returns
    // without closing it, and the calling test continues.
    const dos::DosResult<dos::FileHandle> h = dos::createFile(path, 0);
    ASSERT_TRUE(h.ok()) << path << ": error " << static_cast<int>(h.error());
    // Empty content never enters the loop, so the file is only created and closed, with no write
    // of zero bytes, which would be an operation of its own that sets the size. The count written
    // comes back in 16 bits, so keep piece at or below 65535.
    for (std::size_t at = 0; at < content.size(); at += piece) {
        const std::size_t n = std::min(piece, content.size() - at);
        const dos::DosResult<std::uint16_t> w = dos::writeFile(*h, std::span(content).subspan(at, n));
        ASSERT_TRUE(w.ok()) << static_cast<int>(w.error());
        // A short count is no error for the services (a full disk gives one), so success alone
        // does not show that the whole piece was written.
        ASSERT_EQ(*w, n);
    }
    ASSERT_TRUE(dos::closeFile(*h).ok());
}

// The default piece of 333 bytes does not divide a sector, so successive reads start at odd places
// and run across sector and cluster boundaries. The function returns a value, so it cannot use
// ASSERT; it records the failure and returns what it has, which then fails the caller's
// comparison.
Bytes readThroughServices(const std::string& path, std::size_t piece = 333) {
    const dos::DosResult<dos::FileHandle> h = dos::openFile(path, 0);
    EXPECT_TRUE(h.ok()) << path << ": error " << (h.ok() ? 0 : static_cast<int>(h.error()));
    if (!h.ok()) return {};
    Bytes out;
    Bytes buffer(piece);
    // The bound keeps a service that never reports the end of the file from hanging the test. With
    // pieces of 333 bytes it still allows for about 33 MB.
    for (int guard = 0; guard < 100000; ++guard) {
        const dos::DosResult<std::uint16_t> r = dos::readFile(*h, buffer);
        EXPECT_TRUE(r.ok());
        // A successful read of 0 bytes is how the end of the file shows. The buffer keeps its full
        // size, so only the first *r bytes of it are taken below.
        if (!r.ok() || *r == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + *r);
    }
    EXPECT_TRUE(dos::closeFile(*h).ok());
    return out;
}

// Runs an independent checker over the volume, so that a mistake shared by the services and the
// reading code of this test still shows. With more than two FAT copies it returns without checking
// anything, and only the test's own comparisons remain.
void expectClean(const fs::path& image) {
    // fsck.fat checks volumes of one or two FAT copies only.
    if (Geometry(vorn_test::readBytes(image)).fats > 2) return;
    const vorn_test::ProcessResult r = vorn_test::fsck(image);
    EXPECT_EQ(r.exitCode, 0) << "fsck.fat -n:\n" << r.out << r.err;
}

// Compares each further copy with copy 0. A volume with one FAT passes without a comparison, as
// the loop starts at copy 1.
void expectFatCopiesEqual(const fs::path& image) {
    const Bytes b = vorn_test::readBytes(image);
    const Geometry g(b);
    for (std::uint32_t copy = 1; copy < g.fats; ++copy)
        EXPECT_TRUE(g.fatCopy(b, 0) == g.fatCopy(b, copy)) << "FAT copy " << copy << " differs from the first";
}

// Fills every free cluster with `fill`, so that stale bytes show wherever
// a new cluster is not cleared.
void dirtyFreeClusters(const fs::path& image, std::uint8_t fill) {
    // Free means a zero entry in FAT copy 0. Only data clusters are filled; the FATs and
    // directories stay as they are, so the volume is as valid as before. The whole image is read,
    // changed and written back, so nothing else may write to it meanwhile.
    Bytes b = vorn_test::readBytes(image);
    const Geometry g(b);
    for (std::uint32_t k = 2; k <= g.clusters + 1; ++k)
        if (g.entry(b, 0, k) == 0)
            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(g.clusterOffset(k)), g.bpc(), fill);
    vorn_test::writeBytes(image, b);
}

// The DOS time and date of a moment, as one comparable number.
std::uint32_t dosStamp(std::time_t when) {
    // The fields run from years down to two-second steps, date above time, so a later moment never
    // gives a smaller number. Years count from 1980 while tm_year counts from 1900, and tm_mon
    // starts at 0. Noon on 1990-01-01 gives date 1421h and time 6000h, together 14216000h. Local
    // time is used, as the entries are expected to hold it.
    std::tm t{};
    localtime_r(&when, &t);
    const std::uint32_t date = static_cast<std::uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return date << 16 | time;
}

// Runs a tool that has to succeed for the test to mean anything, and shows its error output when
// it does not. As elsewhere in the helpers, a failure returns from here and not from the test.
void runOrFail(TestEnvironment& env, const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) {
    const vorn_test::ProcessResult r = env.run(argv, "", extra);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

// A long-named file, written by mcopy with long names enabled.
void putLongNamed(TestEnvironment& env, const std::string& dosPath, const std::string& content) {
    // mcopy takes its input from a file, so the content goes through one scratch file that each
    // call overwrites. The -o option keeps mcopy from stopping to ask when the target exists.
    const fs::path local = env.path("long.tmp");
    vorn_test::writeBytes(local, Bytes(content.begin(), content.end()));
    runOrFail(env, {"mcopy", "-o", local.string(), dosPath}, {"-MTOOLS_NO_VFAT"});
}

// ---- Writing and reading across layouts ---------------------------------------

struct LayoutCase {
    // The title becomes part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* title;
    std::vector<std::string> options;
    std::uint64_t sizeKiB;
};

class DosFileRoundTrip : public ::testing::TestWithParam<LayoutCase> {};

// Each write is checked in two ways: through mtools, which knows nothing of the services, and by
// reading back through the services. The geometry is taken once at the start and stays valid, as
// nothing here formats the volume again.
TEST_P(DosFileRoundTrip, WritesReadsSeeksAndAppends) {
    TestEnvironment env;
    const fs::path image = env.makeImage("v.img", GetParam().options, GetParam().sizeKiB);
    env.addDrive('a', image);
    env.makeDirectory("A:/SUB");
    env.putFile("A:/SUB/OTHER.TXT", "neighbour");
    const Geometry g(vorn_test::readBytes(image));
    const std::uint32_t bpc = g.bpc();
    startDosOrFail();

    // Three and a half clusters and 17 bytes: the file needs four clusters and ends neither on a
    // cluster nor on a half cluster. With 512-byte clusters that is 1536 + 256 + 17 = 1809 bytes.
    const Bytes big = pattern(3 * bpc + bpc / 2 + 17, 1);
    writeThroughServices("A:\\SUB\\BIG.BIN", big);
    writeThroughServices("A:\\SMALL.TXT", Bytes{'h', 'i'});
    writeThroughServices("A:\\EMPTY.TXT", Bytes{});
    EXPECT_EQ(env.readFile("A:/SUB/BIG.BIN"), text(big));
    EXPECT_EQ(env.readFile("A:/SMALL.TXT"), "hi");
    EXPECT_EQ(env.readFile("A:/EMPTY.TXT"), "");
    EXPECT_EQ(env.readFile("A:/SUB/OTHER.TXT"), "neighbour");
    expectClean(image);
    expectFatCopiesEqual(image);
    {
        // The image has to be read again here, since the bytes taken for the geometry are from
        // before the files were written.
        const Bytes b = vorn_test::readBytes(image);
        const std::optional<std::size_t> at = entryOffset(b, g, "SUB", "BIG.BIN");
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(g.chain(b, word(b, *at + 26)).size(), 4u);
        const std::optional<std::size_t> empty = entryOffset(b, g, "", "EMPTY.TXT");
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ(word(b, *empty + 26), 0) << "an empty file holds no cluster";
    }

    EXPECT_TRUE(readThroughServices("A:\\SUB\\BIG.BIN") == big);
    // Reading in pieces of exactly one cluster makes each full read end on a boundary, the case
    // the 333-byte pieces above rarely meet.
    EXPECT_TRUE(readThroughServices("A:\\SUB\\BIG.BIN", bpc) == big);

    // Seeking from each origin.
    const dos::DosResult<dos::FileHandle> h = dos::openFile("A:\\SUB\\BIG.BIN", 2);
    ASSERT_TRUE(h.ok());
    Bytes buffer(100);
    struct Seek {
        std::uint32_t offset;
        std::uint8_t origin;
        std::uint32_t expected;
    };
    const std::uint32_t size = static_cast<std::uint32_t>(big.size());
    // The steps build on each other, as origin 1 counts from where the last read ended. With
    // 512-byte clusters the first seeks to 482 and reads 100 bytes, up to 582; 20 further on is
    // 602, or bpc + 90. Negative offsets are passed as wrapped unsigned values. The third step
    // reads the last 50 bytes and stops at the end, so going back 10 gives size - 10.
    for (const Seek& s :
         {Seek{bpc - 30, 0, bpc - 30}, Seek{20, 1, bpc + 90}, Seek{static_cast<std::uint32_t>(-50), 2, size - 50},
          Seek{static_cast<std::uint32_t>(-10), 1, size - 10}}) {
        const dos::DosResult<std::uint32_t> p = dos::seekFile(*h, s.offset, s.origin);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(*p, s.expected);
        const dos::DosResult<std::uint16_t> r = dos::readFile(*h, buffer);
        ASSERT_TRUE(r.ok());
        // Near the end fewer than 100 bytes are left, and the read must return just those: 50 for
        // the third seek and 10 for the fourth.
        const std::size_t n = std::min<std::size_t>(100, size - s.expected);
        ASSERT_EQ(*r, n);
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), big.begin() + s.expected))
            << "at " << s.expected;
    }
    // Only the origins 0 (start), 1 (current position) and 2 (end) exist.
    EXPECT_FALSE(dos::seekFile(*h, 0, 3).ok());

    // Overwriting across a cluster boundary, then appending past the end.
    Bytes expected = big;
    const Bytes patch = pattern(40, 9);
    // The patch of 40 bytes starts 15 bytes before the end of the second cluster, so 25 of them
    // land in the third. The size must not change, which the next seek to the end confirms by
    // returning the old one.
    ASSERT_EQ(*dos::seekFile(*h, 2 * bpc - 15), 2 * bpc - 15);
    ASSERT_EQ(*dos::writeFile(*h, patch), patch.size());
    std::copy(patch.begin(), patch.end(), expected.begin() + 2 * bpc - 15);
    // The file ends inside its fourth cluster, so this one write first fills the rest of that
    // cluster and then has to add new ones. With 512-byte clusters it grows from 1809 to 2836
    // bytes, from four clusters to six.
    const Bytes tail = pattern(2 * bpc + 3, 4);
    ASSERT_EQ(*dos::seekFile(*h, 0, 2), size);
    ASSERT_EQ(*dos::writeFile(*h, tail), tail.size());
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_TRUE(dos::closeFile(*h).ok());

    EXPECT_EQ(env.readFile("A:/SUB/BIG.BIN"), text(expected));
    EXPECT_TRUE(readThroughServices("A:\\SUB\\BIG.BIN") == expected);
    expectClean(image);
    expectFatCopiesEqual(image);
}

// The cases vary the FAT width, the sector size, the cluster size and the number of FAT copies.
// The larger sectors come with root sizes that fill whole sectors, such as 256 entries of 32 bytes
// for two sectors of 4096. The volume with three FATs is beyond expectClean, so there the
// comparison of the copies matters most.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DosFileRoundTrip,
    ::testing::Values(LayoutCase{"Floppy", {"-F", "12"}, 1440},
                      LayoutCase{"FloppyOneFat", {"-F", "12", "-f", "1"}, 1440},
                      LayoutCase{"Sectors1024", {"-F", "12", "-S", "1024", "-r", "64"}, 1440},
                      LayoutCase{"Sectors2048", {"-F", "12", "-S", "2048", "-r", "256"}, 4096},
                      LayoutCase{"Sectors4096", {"-F", "12", "-S", "4096", "-r", "256"}, 4096},
                      LayoutCase{"Sectors4096Fat16", {"-F", "16", "-S", "4096", "-r", "256", "-f", "1"}, 65536},
                      LayoutCase{"Fat16Clusters4", {"-F", "16", "-s", "4"}, 16384},
                      LayoutCase{"Fat16ThreeFats", {"-F", "16", "-s", "8", "-f", "3"}, 32768}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// ---- Paths ---------------------------------------------------------------------

struct PathCase {
    const char* path;     // as given to the services, with A:/DOCS current
    const char* dosPath;  // where mtools must then find the file
};

// Makes a failure name the path; without it GoogleTest would have no readable form for the struct.
// The overload is needed for a type used as a test parameter without a naming function.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.path; }

class DosFilePaths : public ::testing::TestWithParam<PathCase> {};

// One path goes through creating, reading attributes, searching, reading and deleting, so all of
// these services must resolve it to the same file. mtools, given the full path, decides where the
// file really is.
TEST_P(DosFilePaths, ResolveFromTheCurrentDirectory) {
    TestEnvironment env;
    // The images come back in the order they are listed, A first and C second. The lambda fills
    // them through an environment of its own, so it must refer to files through maker and not
    // through env.
    const std::vector<fs::path> images = vorn_test::sharedImages(
        env, "dos-file-paths", {{"f.img", 'a', {"-F", "12"}, 1440}, {"c.img", 'c', {"-F", "12"}, 1440}},
        [](TestEnvironment& maker) {
            maker.makeDirectory("A:/DOCS");
            maker.makeDirectory("A:/DOCS/OLD");
            maker.makeDirectory("C:/DOCS");
        });
    const fs::path& image = images[0];
    env.addDrive('a', image);
    env.addDrive('c', images[1]);
    // Only drive A gets a current directory. Drive C is left without one, and the cases such as
    // C:NEW11.TXT expect such a path to start at C's root.
    env.setCurrentDirectory("A:/DOCS");
    startDosOrFail();
    const std::string path = GetParam().path;
    // The content names the path it was written through, so a file left by, or mixed up with,
    // another case would be noticed.
    const std::string content = "written as " + path;

    writeThroughServices(path, Bytes(content.begin(), content.end()));
    EXPECT_EQ(env.readFile(GetParam().dosPath), content);
    const dos::DosResult<std::uint8_t> attributes = dos::getAttributes(path);
    ASSERT_TRUE(attributes.ok());
    // The file was created with attributes 0, yet it carries the archive bit: new and written
    // files are marked as not yet backed up.
    EXPECT_EQ(*attributes, dos::attrArchive);
    dos::SearchRecord record;
    ASSERT_TRUE(dos::findFirst(path, 0, record).ok());
    const std::string dosPath = GetParam().dosPath;
    // The record must give the name as stored, in upper case and without the directory, so
    // new7.txt is expected as NEW7.TXT.
    EXPECT_EQ(record.name(), dosPath.substr(dosPath.rfind('/') + 1));
    EXPECT_TRUE(readThroughServices(path) == Bytes(content.begin(), content.end()));
    expectClean(image);

    ASSERT_TRUE(dos::deleteFile(path).ok());
    EXPECT_FALSE(env.exists(GetParam().dosPath));
    expectClean(image);
}

// Beyond plain relative and absolute paths, the cases cover "." and ".." in the middle of a path,
// going down into OLD and up again, forward slashes, lower case, a drive letter without a root,
// and a name without an extension.
INSTANTIATE_TEST_SUITE_P(
    Paths, DosFilePaths,
    ::testing::Values(PathCase{"NEW1.TXT", "A:/DOCS/NEW1.TXT"}, PathCase{".\\NEW2.TXT", "A:/DOCS/NEW2.TXT"},
                      PathCase{"..\\NEW3.TXT", "A:/NEW3.TXT"}, PathCase{"OLD\\..\\NEW4.TXT", "A:/DOCS/NEW4.TXT"},
                      PathCase{"\\DOCS\\OLD\\NEW5.TXT", "A:/DOCS/OLD/NEW5.TXT"},
                      PathCase{"A:NEW6.TXT", "A:/DOCS/NEW6.TXT"},
                      PathCase{"a:/docs/old/new7.txt", "A:/DOCS/OLD/NEW7.TXT"},
                      PathCase{"OLD/./NEW8.TXT", "A:/DOCS/OLD/NEW8.TXT"}, PathCase{"A:\\NEW9", "A:/NEW9"},
                      PathCase{"..\\DOCS\\.\\OLD\\..\\NEW10.T", "A:/DOCS/NEW10.T"},
                      PathCase{"C:NEW11.TXT", "C:/NEW11.TXT"}, PathCase{"C:DOCS\\NEW12.TXT", "C:/DOCS/NEW12.TXT"}));

struct BadPathCase {
    const char* path;
    dos::DosError error;
};

void PrintTo(const BadPathCase& c, std::ostream* os) { *os << c.path; }

class DosBadFilePaths : public ::testing::TestWithParam<BadPathCase> {};

// Both creating and deleting must refuse the path. The error code is compared for the creation
// only, since the two services may give different reasons. The final comparison takes in the whole
// image, so even a changed FAT entry or date would fail the test.
TEST_P(DosBadFilePaths, AreRefusedWithoutChanges) {
    TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImage(env, "dos-bad-file-paths", "f.img", {"-F", "12"}, 1440, [](TestEnvironment& maker) {
            maker.makeDirectory("A:/DOCS");
            maker.putFile("A:/DOCS/FILE.TXT", "x");
        });
    env.addDrive('a', image);
    env.setCurrentDirectory("A:/DOCS");
    const Bytes before = vorn_test::readBytes(image);
    startDosOrFail();
    const dos::DosResult<dos::FileHandle> created = dos::createFile(GetParam().path, 0);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), GetParam().error);
    const dos::DosResult<void> deleted = dos::deleteFile(GetParam().path);
    EXPECT_FALSE(deleted.ok());
    EXPECT_TRUE(vorn_test::readBytes(image) == before);
}

// From A:/DOCS, two steps up would leave the root. FILE.TXT exists but is a file, so it cannot be
// passed through. A doubled backslash leaves an empty part, which names no directory. Drive Q was
// never added, and 1 is no drive letter. The last two paths lead to directories, which exist but
// cannot be created as files, hence the different error.
INSTANTIATE_TEST_SUITE_P(Paths, DosBadFilePaths,
                         ::testing::Values(BadPathCase{"..\\..\\X.TXT", dos::DosError::pathNotFound},
                                           BadPathCase{"NOPE\\X.TXT", dos::DosError::pathNotFound},
                                           BadPathCase{"FILE.TXT\\X.TXT", dos::DosError::pathNotFound},
                                           BadPathCase{"A:\\DOCS\\\\X.TXT", dos::DosError::pathNotFound},
                                           BadPathCase{"Q:X.TXT", dos::DosError::invalidDrive},
                                           BadPathCase{"1:X.TXT", dos::DosError::invalidDrive},
                                           BadPathCase{"A:\\", dos::DosError::accessDenied},
                                           BadPathCase{"..", dos::DosError::accessDenied}));

// ---- Creating --------------------------------------------------------------------

TEST(DosCreateFile, FullRootIsRefusedAndADeletedSlotIsReused) {
    TestEnvironment env;
    // Sixteen root entries of 32 bytes fill exactly one 512-byte sector. The volume gets no label,
    // which would take one of the slots and leave too few for the files below.
    const fs::path image = env.makeImage("f.img", {"-F", "12", "-r", "16"}, 1440);
    env.addDrive('a', image);
    std::vector<std::string> names;
    for (int i = 1; i <= 16; ++i) {
        names.push_back("F" + std::to_string(i) + ".TXT");
        env.putFile("A:/" + names.back(), names.back());
    }
    const Bytes full = vorn_test::readBytes(image);
    startDosOrFail();
    // The disk still has free clusters; what is missing is a slot, and the root cannot grow as a
    // subdirectory can. A refusal must leave the image byte for byte as it was.
    const dos::DosResult<dos::FileHandle> refused = dos::createFile("A:\\EXTRA.TXT", 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), dos::DosError::accessDenied);
    EXPECT_TRUE(vorn_test::readBytes(image) == full);

    runOrFail(env, {"mdel", "A:/F5.TXT"});
    startDosOrFail();
    writeThroughServices("A:\\EXTRA.TXT", Bytes{'e'});
    // F5.TXT was the fifth file, so its slot has index 4. The listing is in directory order, so
    // the comparison proves that the new entry took over that very slot.
    names[4] = "EXTRA.TXT";
    EXPECT_EQ(env.list("A:/"), names);
    EXPECT_EQ(env.readFile("A:/EXTRA.TXT"), "e");
    expectClean(image);
}

struct GrowCase {
    const char* title;
    std::vector<std::string> options;
    std::uint64_t sizeKiB;
};

class DosSubdirectoryGrowth : public ::testing::TestWithParam<GrowCase> {};

// Fills the single cluster of a subdirectory to its last slot and then creates one more file,
// which only works if the directory's chain is extended. Unlike the root, a subdirectory has no
// fixed size.
TEST_P(DosSubdirectoryGrowth, FullSubdirectoryGainsAClearedCluster) {
    TestEnvironment env;
    const fs::path image = env.makeImage("v.img", GetParam().options, GetParam().sizeKiB);
    env.addDrive('a', image);
    env.makeDirectory("A:/SUB");
    const Geometry g(vorn_test::readBytes(image));
    std::vector<std::string> names;
    // The entries "." and ".." take the first two slots, hence the 2. A cluster of 512 bytes has
    // 16 slots and gets 14 files, one of 2048 bytes has 64 and gets 62.
    for (std::uint32_t i = 0; i + 2 < g.bpc() / 32; ++i) {
        names.push_back("N" + std::to_string(i) + ".TXT");
        env.putFile("A:/SUB/" + names.back(), names.back());
    }
    // Without this the free clusters of a new image would most likely be zero already, and a
    // service that forgot to clear the added cluster would pass unnoticed.
    dirtyFreeClusters(image, 0xAA);
    {
        const Bytes b = vorn_test::readBytes(image);
        const std::optional<std::size_t> sub = entryOffset(b, g, "", "SUB");
        ASSERT_TRUE(sub.has_value());
        // Checks the starting point: had the directory already grown to two clusters, the creation
        // below would find a free slot and test nothing.
        ASSERT_EQ(g.chain(b, word(b, *sub + 26)).size(), 1u) << "the directory should fill one cluster";
    }
    startDosOrFail();
    writeThroughServices("A:\\SUB\\LAST.TXT", Bytes{'L'});
    names.push_back("LAST.TXT");
    EXPECT_EQ(env.list("A:/SUB"), names);
    EXPECT_EQ(env.readFile("A:/SUB/LAST.TXT"), "L");
    const Bytes b = vorn_test::readBytes(image);
    const std::optional<std::size_t> sub = entryOffset(b, g, "", "SUB");
    ASSERT_TRUE(sub.has_value());
    const std::vector<std::uint32_t> chain = g.chain(b, word(b, *sub + 26));
    ASSERT_EQ(chain.size(), 2u);
    // Past the new entry the added cluster holds only zeros.
    const std::size_t added = g.clusterOffset(chain[1]);
    // The new entry takes the first 32 bytes of the added cluster. The rest must be zero, because
    // a zero first byte is what ends a directory; leftover AAh bytes would be read as further
    // entries.
    EXPECT_TRUE(std::all_of(b.begin() + static_cast<std::ptrdiff_t>(added + 32),
                            b.begin() + static_cast<std::ptrdiff_t>(added + g.bpc()),
                            [](std::uint8_t c) { return c == 0; }));
    expectClean(image);
    expectFatCopiesEqual(image);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DosSubdirectoryGrowth,
                         ::testing::Values(GrowCase{"Floppy", {"-F", "12"}, 1440},
                                           GrowCase{"Clusters4", {"-F", "16", "-s", "4"}, 16384},
                                           GrowCase{"Sectors2048", {"-F", "12", "-S", "2048", "-r", "256"}, 4096}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// Here the directory is full and no cluster is left to extend it. The 14 files and the two dot
// entries fill its 16 slots, assuming 512-byte clusters.
TEST(DosCreateFile, FullSubdirectoryOnAFullDiskIsRefusedWithoutChanges) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    env.makeDirectory("A:/SUB");
    for (int i = 0; i < 14; ++i) env.putFile("A:/SUB/N" + std::to_string(i) + ".TXT", "n");
    startDosOrFail();
    const dos::DosResult<dos::DiskFree> free = dos::getDiskFree(driveA);
    ASSERT_TRUE(free.ok());
    // The filler is sized from the free count the services report, so that it takes the last
    // cluster. Its own entry goes into the root and costs none.
    env.putFile("A:/FILLER.BIN", std::string(std::size_t{free->availableClusters} * 512, 'f'));
    const Bytes before = vorn_test::readBytes(image);
    startDosOrFail();
    // Confirms that the disk is really full before the refusal is tested; one spare cluster would
    // let the directory grow and the creation succeed.
    ASSERT_EQ(dos::getDiskFree(driveA)->availableClusters, 0);
    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\SUB\\MORE.TXT", 0);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), dos::DosError::accessDenied);
    EXPECT_TRUE(vorn_test::readBytes(image) == before);
}

// OLD.BIN stands between two other files, so the final listing shows whether it kept its slot. Its
// 5000 bytes need ten clusters of 512, as nine hold only 4608.
TEST(DosCreateFile, TruncatesAnExistingFileInPlace) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    env.putFile("A:/FIRST.TXT", "1");
    env.putFile("A:/OLD.BIN", std::string(5000, 'o'));
    env.putFile("A:/LAST.TXT", "3");
    env.setAttributes("A:/OLD.BIN", "+h");
    startDosOrFail();
    const std::uint16_t freeBefore = dos::getDiskFree(driveA)->availableClusters;

    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\OLD.BIN", 0);
    ASSERT_TRUE(h.ok());
    // The old clusters must be free as soon as the creation returns, before the handle is closed.
    EXPECT_EQ(dos::getDiskFree(driveA)->availableClusters, freeBefore + 10);
    ASSERT_TRUE(dos::closeFile(*h).ok());
    EXPECT_EQ(env.readFile("A:/OLD.BIN"), "");
    // The file was hidden. Creating it again with attributes 0 drops that bit, and only the
    // archive bit, which the service adds itself, is left.
    EXPECT_EQ(*dos::getAttributes("A:\\OLD.BIN"), dos::attrArchive) << "the new attributes replace the old";
    expectClean(image);

    writeThroughServices("A:\\OLD.BIN", Bytes{'n', 'e', 'w'});
    EXPECT_EQ(env.readFile("A:/OLD.BIN"), "new");
    EXPECT_EQ(env.list("A:/"), (std::vector<std::string>{"FIRST.TXT", "OLD.BIN", "LAST.TXT"}));
    // The three bytes written need one cluster, so of the ten given back nine stay free.
    EXPECT_EQ(dos::getDiskFree(driveA)->availableClusters, freeBefore + 9);
    expectClean(image);
    expectFatCopiesEqual(image);
}

struct RefusedCreateCase {
    const char* title;
    // Prepares the volume before the services start. Cases where only the requested attributes are
    // refused leave it empty.
    std::function<void(TestEnvironment&)> setUp;
    const char* path;
    std::uint8_t attributes;
};

class DosRefusedCreate : public ::testing::TestWithParam<RefusedCreateCase> {};

// Covers refusals that must come before the first write: creating empties an existing file, so a
// check made too late would already have lost its contents.
TEST_P(DosRefusedCreate, IsAccessDeniedAndChangesNothing) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12", "-n", "LABEL"}, 1440);
    env.addDrive('a', image);
    GetParam().setUp(env);
    const Bytes before = vorn_test::readBytes(image);
    startDosOrFail();
    const dos::DosResult<dos::FileHandle> h = dos::createFile(GetParam().path, GetParam().attributes);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), dos::DosError::accessDenied);
    EXPECT_TRUE(vorn_test::readBytes(image) == before);
}

// The first two cases fail because of what already bears the name, the last two because a volume
// label or a directory cannot be made as a file, even under a free name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosRefusedCreate,
    ::testing::Values(
        RefusedCreateCase{"ReadOnlyFile",
                          [](TestEnvironment& env) {
                              env.putFile("A:/RO.TXT", "keep me");
                              env.setAttributes("A:/RO.TXT", "+r");
                          },
                          "A:\\RO.TXT", 0},
        RefusedCreateCase{"Directory", [](TestEnvironment& env) { env.makeDirectory("A:/DIR"); }, "A:\\DIR", 0},
        RefusedCreateCase{"LabelAttribute", [](TestEnvironment&) {}, "A:\\NEW.TXT", dos::attrVolumeLabel},
        RefusedCreateCase{"DirectoryAttribute", [](TestEnvironment&) {}, "A:\\NEW.TXT", dos::attrDirectory}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// The access mode is 0 for reading, 1 for writing and 2 for both. The mode is checked twice:
// against the file's read-only bit when opening, and again at each read or write through the
// handle.
TEST(DosOpenFile, ModesAndReadOnlyFiles) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    env.putFile("A:/RO.TXT", "read only");
    env.setAttributes("A:/RO.TXT", "+r");
    env.putFile("A:/RW.TXT", "read write");
    env.makeDirectory("A:/DIR");
    startDosOrFail();
    EXPECT_EQ(dos::openFile("A:\\RO.TXT", 1).error(), dos::DosError::accessDenied);
    EXPECT_EQ(dos::openFile("A:\\RO.TXT", 2).error(), dos::DosError::accessDenied);
    EXPECT_EQ(dos::openFile("A:\\DIR", 0).error(), dos::DosError::accessDenied);
    EXPECT_EQ(dos::openFile("A:\\NONE.TXT", 0).error(), dos::DosError::fileNotFound);
    // Mode 3 does not exist. The file itself is there and writable, so the error can only come
    // from the mode.
    EXPECT_EQ(dos::openFile("A:\\RW.TXT", 3).error(), dos::DosError::invalidAccess);
    EXPECT_TRUE(readThroughServices("A:\\RO.TXT") == Bytes({'r', 'e', 'a', 'd', ' ', 'o', 'n', 'l', 'y'}));

    const dos::DosResult<dos::FileHandle> reading = dos::openFile("A:\\RW.TXT", 0);
    ASSERT_TRUE(reading.ok());
    const Bytes data{'x'};
    EXPECT_EQ(dos::writeFile(*reading, data).error(), dos::DosError::accessDenied);
    ASSERT_TRUE(dos::closeFile(*reading).ok());
    const dos::DosResult<dos::FileHandle> writing = dos::openFile("A:\\RW.TXT", 1);
    ASSERT_TRUE(writing.ok());
    Bytes buffer(4);
    EXPECT_EQ(dos::readFile(*writing, buffer).error(), dos::DosError::accessDenied);
    ASSERT_TRUE(dos::closeFile(*writing).ok());
    // Closing makes the handle invalid, so a second close must fail instead of touching a file
    // opened later under the same number. The 999 below stands for a handle that was never given
    // out.
    EXPECT_EQ(dos::closeFile(*writing).error(), dos::DosError::invalidHandle);
    EXPECT_EQ(dos::readFile(999, buffer).error(), dos::DosError::invalidHandle);
    EXPECT_EQ(env.readFile("A:/RW.TXT"), "read write");
}

// ---- Closing ---------------------------------------------------------------------

TEST(DosCloseFile, WrittenFileGetsSizeTimeAndArchiveBit) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    env.putFile("A:/OLD.TXT", "0123456789");
    env.putFile("A:/READ.TXT", "only read");
    // Without the archive bit to begin with, finding it set at the end proves that the write put
    // it there.
    env.setAttributes("A:/OLD.TXT", "-a");
    // Both entries get an old date (1990-01-01 12:00).
    Bytes b = vorn_test::readBytes(image);
    const Geometry g(b);
    for (const char* name : {"OLD.TXT", "READ.TXT"}) {
        const std::size_t at = *entryOffset(b, g, "", name);
        // Offsets 22 and 24 of an entry hold the time and the date of the last change. An old,
        // fixed date tells an entry that was stamped anew from one that was left alone.
        putWord(b, at + 22, 12 << 11);
        putWord(b, at + 24, (10 << 9) | (1 << 5) | 1);
    }
    vorn_test::writeBytes(image, b);
    startDosOrFail();

    const dos::DosResult<dos::FileHandle> h = dos::openFile("A:\\OLD.TXT", 2);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(*dos::seekFile(*h, 0, 2), 10u);
    const Bytes more = pattern(700, 3);
    // The stamp may be set at the write or at the close, so the clock is read before the first and
    // after the second, and the stored value must lie between the two. Both limits are rounded
    // down to two seconds just as the entry is, so they compare fairly.
    const std::uint32_t earliest = dosStamp(std::time(nullptr));
    ASSERT_EQ(*dos::writeFile(*h, more), more.size());
    ASSERT_TRUE(dos::closeFile(*h).ok());
    const std::uint32_t latest = dosStamp(std::time(nullptr));

    const dos::DosResult<dos::FileHandle> r = dos::openFile("A:\\READ.TXT", 0);
    ASSERT_TRUE(r.ok());
    Bytes buffer(100);
    ASSERT_EQ(*dos::readFile(*r, buffer), 9);
    ASSERT_TRUE(dos::closeFile(*r).ok());

    b = vorn_test::readBytes(image);
    const std::size_t old = *entryOffset(b, g, "", "OLD.TXT");
    // Ten old bytes and 700 new ones. The size is read from the entry itself, at offset 28, after
    // the handle has been closed.
    EXPECT_EQ(dword(b, old + 28), 710u);
    const std::uint32_t stamp = std::uint32_t{word(b, old + 24)} << 16 | word(b, old + 22);
    EXPECT_GE(stamp, earliest);
    EXPECT_LE(stamp, latest);
    // Compared as a whole byte, so it also shows that no other attribute was set along the way.
    EXPECT_EQ(b[old + 11], dos::attrArchive);
    const std::size_t read = *entryOffset(b, g, "", "READ.TXT");
    EXPECT_EQ(word(b, read + 24), (10 << 9) | (1 << 5) | 1) << "a file only read keeps its date";
    EXPECT_EQ(word(b, read + 22), 12 << 11);

    dos::SearchRecord record;
    ASSERT_TRUE(dos::findFirst("A:\\OLD.TXT", 0, record).ok());
    EXPECT_EQ(record.size(), 710u);
    // The search record must report the same size and time as the bytes on the disk, put together
    // in the order dosStamp uses.
    EXPECT_EQ(std::uint32_t{record.date()} << 16 | record.time(), stamp);
    EXPECT_EQ(env.readFile("A:/OLD.TXT"), "0123456789" + text(more));
    expectClean(image);
}

// ---- Attributes --------------------------------------------------------------------

struct AttributeCase {
    std::uint8_t set;
    const char* mattribLetters;  // what mattrib must then show, in its order
};

// The value is converted to int because a std::uint8_t would be streamed as a character.
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << "attributes " << int{c.set}; }

class DosAttributes : public ::testing::TestWithParam<AttributeCase> {};

// mattrib prints the letters in columns before the path. Taking the text up to "A:/" and dropping
// the blanks leaves just the letters, such as "HR", so the result does not depend on the column
// positions.
std::string mattribLetters(TestEnvironment& env, const std::string& dosPath) {
    const vorn_test::ProcessResult r = env.run({"mattrib", dosPath});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t at = r.out.find("A:/");
    std::string letters;
    for (char c : r.out.substr(0, at))
        if (c != ' ') letters += c;
    return letters;
}

TEST_P(DosAttributes, SetAndGetAgreeWithMattrib) {
    TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImage(env, "dos-attributes", "f.img", {"-F", "12"}, 1440, [](TestEnvironment& maker) {
            maker.putFile("A:/X.TXT", "x");
            maker.makeDirectory("A:/DIR");
        });
    env.addDrive('a', image);
    startDosOrFail();
    // The given value replaces the attributes as a whole and is not added to them: the case with 0
    // expects none to be left.
    ASSERT_TRUE(dos::setAttributes("A:\\X.TXT", GetParam().set).ok());
    EXPECT_EQ(*dos::getAttributes("A:\\X.TXT"), GetParam().set);
    EXPECT_EQ(mattribLetters(env, "A:/X.TXT"), GetParam().mattribLetters);
    // On a directory the directory bit stays.
    ASSERT_TRUE(dos::setAttributes("A:\\DIR", GetParam().set).ok());
    // The caller passes no directory bit, and it must survive all the same, or the entry would
    // turn into a file. Reading the attributes reports it along with the new ones.
    EXPECT_EQ(*dos::getAttributes("A:\\DIR"), GetParam().set | dos::attrDirectory);
    EXPECT_TRUE(env.exists("A:/DIR"));
    expectClean(image);
}

// The expected letters follow mattrib's order and not the order of the bits: 27h is archive,
// system, hidden and read-only together and shows as "ASHR".
INSTANTIATE_TEST_SUITE_P(Values, DosAttributes,
                         ::testing::Values(AttributeCase{0x00, ""}, AttributeCase{0x01, "R"}, AttributeCase{0x02, "H"},
                                           AttributeCase{0x04, "S"}, AttributeCase{0x20, "A"},
                                           AttributeCase{0x27, "ASHR"}, AttributeCase{0x03, "HR"}));

// The label and directory bits cannot be given to a file. The image is compared at the end, after
// all the refused calls, so none of them may have changed even one bit.
TEST(DosAttributesRefused, LabelAndDirectoryBitsAndMissingFiles) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12", "-n", "LABEL"}, 1440);
    env.addDrive('a', image);
    env.putFile("A:/X.TXT", "x");
    env.setAttributes("A:/X.TXT", "+h +s");
    const Bytes before = vorn_test::readBytes(image);
    startDosOrFail();
    EXPECT_EQ(*dos::getAttributes("A:\\X.TXT"), dos::attrArchive | dos::attrHidden | dos::attrSystem);
    EXPECT_EQ(dos::setAttributes("A:\\X.TXT", dos::attrVolumeLabel).error(), dos::DosError::accessDenied);
    EXPECT_EQ(dos::setAttributes("A:\\X.TXT", dos::attrDirectory).error(), dos::DosError::accessDenied);
    EXPECT_EQ(dos::setAttributes("A:\\NONE.TXT", 0).error(), dos::DosError::fileNotFound);
    // The volume label is an entry in the root too, but it is no file, so asking for it by name
    // must find nothing.
    EXPECT_EQ(dos::getAttributes("A:\\LABEL").error(), dos::DosError::fileNotFound);
    EXPECT_TRUE(vorn_test::readBytes(image) == before);
}

// ---- Searching -----------------------------------------------------------------------

struct SearchCase {
    const char* pattern;
    std::uint8_t attributes;
    std::vector<std::string> expected;  // in directory order
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.pattern << " with " << int{c.attributes}; }

class DosSearch : public ::testing::TestWithParam<SearchCase> {};

// The diskette every search case looks at, made once and copied into each
// case's folder.
void fillSearchDiskette(TestEnvironment& env) {
    // The order of this list is the order of the entries in the root, and the expected results of
    // the search cases depend on it.
    const std::vector<std::pair<std::string, std::string>> files{{"A.TXT", "a"},        {"B.TXT", "bb"},
                                                                 {"HID.TXT", "hidden"}, {"SYS.BIN", "system!"},
                                                                 {"HS.DAT", "both"},    {"README", "no extension"},
                                                                 {"AB.C", "abc"},       {"DEL.TXT", "deleted"}};
    for (const auto& [name, content] : files) env.putFile("A:/" + name, content);
    env.makeDirectory("A:/SUB");
    env.putFile("A:/SUB/INNER.TXT", "inner");
    putLongNamed(env, "A:/Long File Name.txt", "long");
    env.setAttributes("A:/B.TXT", "+r");
    env.setAttributes("A:/HID.TXT", "+h");
    env.setAttributes("A:/SYS.BIN", "+s");
    env.setAttributes("A:/HS.DAT", "+h +s");
    // Deleted last, so its slot stays behind in the middle of the root, marked E5h. Searches have
    // to step over it and go on to SUB and the long-named file behind it.
    runOrFail(env, {"mdel", "A:/DEL.TXT"});
}

// Walks a whole search and compares each record with the entry in the image, then the list of
// names with the expected one. The image is read beforehand, as a search changes nothing on the
// disk.
TEST_P(DosSearch, FindsWhatThePatternAndAttributesAllow) {
    TestEnvironment env;
    const fs::path image = vorn_test::sharedImage(env, "dos-search-diskette", "f.img", {"-F", "12", "-n", "MYDISK"},
                                                  1440, fillSearchDiskette);
    env.addDrive('a', image);
    const Bytes b = vorn_test::readBytes(image);
    const Geometry g(b);
    startDosOrFail();

    std::vector<std::string> found;
    dos::SearchRecord record;
    dos::DosResult<void> r = dos::findFirst(GetParam().pattern, GetParam().attributes, record);
    // The limit of 50 ends the loop should findNext return the same entry again and again. The
    // search then still counts as successful, and the check after the loop fails.
    while (r.ok() && found.size() < 50) {
        found.push_back(record.name());
        // The record repeats the entry.
        const std::string searched = GetParam().pattern;
        // rfind with position 0 tests whether the pattern starts with the given text. Only
        // patterns that begin in SUB look there; the others are compared with the root.
        const std::string dir = searched.rfind("SUB\\", 0) == 0 || searched.rfind("A:\\SUB\\", 0) == 0 ? "SUB" : "";
        if (record.name() != "." && record.name() != "..") {
            std::optional<std::size_t> at;
            for (std::size_t slot : directorySlots(b, g, dir))
                if (b[slot] != 0xE5 && b[slot] != 0 &&
                    std::equal(b.begin() + static_cast<std::ptrdiff_t>(slot),
                               b.begin() + static_cast<std::ptrdiff_t>(slot + 11), name11(record.name()).begin()) &&
                    (b[slot + 11] & 0x3F) != 0x0F)
                    at = slot;
            // The label is looked up by its attribute byte, 08h, instead of by its name.
            if (record.name() == "MYDISK")
                for (std::size_t slot : directorySlots(b, g, ""))
                    if (b[slot + 11] == 0x08) at = slot;
            EXPECT_TRUE(at.has_value()) << record.name();
            if (at) {
                EXPECT_EQ(record.attributes(), b[*at + 11]) << record.name();
                EXPECT_EQ(record.size(), dword(b, *at + 28)) << record.name();
                EXPECT_EQ(record.time(), word(b, *at + 22)) << record.name();
                EXPECT_EQ(record.date(), word(b, *at + 24)) << record.name();
            }
        }
        // The record carries the position of the search from call to call, so the same one must be
        // passed on until the search ends.
        r = dos::findNext(record);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), dos::DosError::noMoreFiles);
    EXPECT_EQ(found, GetParam().expected);
    EXPECT_EQ(dos::findNext(record).error(), dos::DosError::noMoreFiles) << "an ended search stays ended";
}

const std::vector<std::string> plainFiles{"A.TXT", "B.TXT", "README", "AB.C", "LONGFI~1.TXT"};

// Hidden, system and directory entries appear only when their bits are asked for, next to the
// ordinary files. HS.DAT has two such bits and needs both. Asking for read-only or archive changes
// nothing, and B.TXT, which is read-only, is always among the plain files. The label bit alone
// finds only the label; with the hidden bit added, the result is that of a search for hidden
// files. 16h is directory, system and hidden together.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DosSearch,
    ::testing::Values(
        SearchCase{"A:\\*.*", 0, plainFiles}, SearchCase{"*.*", dos::attrReadOnly, plainFiles},
        SearchCase{"*.*", dos::attrArchive, plainFiles},
        SearchCase{"A:\\*.*", dos::attrHidden, {"A.TXT", "B.TXT", "HID.TXT", "README", "AB.C", "LONGFI~1.TXT"}},
        SearchCase{"A:\\*.*", dos::attrSystem, {"A.TXT", "B.TXT", "SYS.BIN", "README", "AB.C", "LONGFI~1.TXT"}},
        SearchCase{"A:\\*.*",
                   dos::attrHidden | dos::attrSystem,
                   {"A.TXT", "B.TXT", "HID.TXT", "SYS.BIN", "HS.DAT", "README", "AB.C", "LONGFI~1.TXT"}},
        SearchCase{"A:\\*.*", dos::attrDirectory, {"A.TXT", "B.TXT", "README", "AB.C", "SUB", "LONGFI~1.TXT"}},
        SearchCase{"A:\\*.*",
                   0x16,
                   {"A.TXT", "B.TXT", "HID.TXT", "SYS.BIN", "HS.DAT", "README", "AB.C", "SUB", "LONGFI~1.TXT"}},
        SearchCase{"A:\\*.*", dos::attrVolumeLabel, {"MYDISK"}},
        SearchCase{"A:\\*.*",
                   dos::attrVolumeLabel | dos::attrHidden,
                   {"A.TXT", "B.TXT", "HID.TXT", "README", "AB.C", "LONGFI~1.TXT"}},
        SearchCase{"?.TXT", 0, {"A.TXT", "B.TXT"}},
        SearchCase{"*.TXT", dos::attrHidden, {"A.TXT", "B.TXT", "HID.TXT", "LONGFI~1.TXT"}},
        SearchCase{"*", dos::attrDirectory, {"README", "SUB"}}, SearchCase{"A*.*", 0, {"A.TXT", "AB.C"}},
        SearchCase{"??.?", 0, {"AB.C"}}, SearchCase{"*.T?T", 0, {"A.TXT", "B.TXT", "LONGFI~1.TXT"}},
        SearchCase{"b.txt", 0, {"B.TXT"}}, SearchCase{"HS.DAT", 0, {}}, SearchCase{"DEL.TXT", 0x16, {}},
        SearchCase{"SUB", 0, {}}, SearchCase{"SUB", dos::attrDirectory, {"SUB"}},
        SearchCase{"SUB\\*.*", dos::attrDirectory, {".", "..", "INNER.TXT"}},
        SearchCase{"A:\\SUB\\*.*", 0, {"INNER.TXT"}}, SearchCase{"NOTHERE.*", 0x16, {}}));

// A wildcard is allowed in the last part of a path only: "S*" is not expanded to SUB but treated
// as a directory that does not exist. After a failed findFirst the record must hold no search to
// continue, so findNext reports the end.
TEST(DosSearchErrors, MissingDirectoryAndWildcardsInDirectories) {
    TestEnvironment env;
    env.addDrive('a', env.makeImage("f.img", {"-F", "12"}, 1440));
    env.makeDirectory("A:/SUB");
    startDosOrFail();
    dos::SearchRecord record;
    EXPECT_EQ(dos::findFirst("A:\\NOPE\\*.*", 0, record).error(), dos::DosError::pathNotFound);
    EXPECT_EQ(dos::findFirst("A:\\S*\\*.*", 0, record).error(), dos::DosError::pathNotFound);
    EXPECT_EQ(dos::findFirst("Q:\\*.*", 0, record).error(), dos::DosError::invalidDrive);
    EXPECT_EQ(dos::findNext(record).error(), dos::DosError::noMoreFiles);
}

// ---- Deleting -------------------------------------------------------------------------

struct DeleteCase {
    const char* title;
    std::vector<std::string> options;
    std::uint64_t sizeKiB;
    // Puts the victim and its neighbours on the volume; returns the
    // victim's directory ("" or "SUB").
    std::function<std::string(TestEnvironment&, std::uint32_t bytesPerCluster)> setUp;
};

class DosDeleteFile : public ::testing::TestWithParam<DeleteCase> {};

// The whole image after a deletion is the image before it with exactly two
// changes: byte 0 of the entry is E5h and the chain's entries are zero in
// every FAT copy.
TEST_P(DosDeleteFile, MarksTheEntryAndFreesTheChainOnly) {
    TestEnvironment env;
    const fs::path image = env.makeImage("v.img", GetParam().options, GetParam().sizeKiB);
    env.addDrive('a', image);
    // The setups need the cluster size to make files of a known number of clusters, so it is taken
    // from the fresh image before they run.
    const std::uint32_t bpc = Geometry(vorn_test::readBytes(image)).bpc();
    const std::string dir = GetParam().setUp(env, bpc);
    const std::string victim = (dir.empty() ? "A:/" : "A:/" + dir + "/") + "VICTIM.BIN";
    const std::string victimContent = env.readFile(victim);
    const Bytes before = vorn_test::readBytes(image);
    const Geometry g(before);
    const std::optional<std::size_t> at = entryOffset(before, g, dir, "VICTIM.BIN");
    ASSERT_TRUE(at.has_value());
    const std::vector<std::uint32_t> chain = g.chain(before, word(before, *at + 26));
    // Rounds up to whole clusters, giving 0 for the empty file. This guards the test itself: a
    // chain read wrongly here would make the expected image below wrong as well.
    ASSERT_EQ(chain.size(), (victimContent.size() + bpc - 1) / bpc);

    Bytes expected = before;
    expected[*at] = 0xE5;
    for (std::uint32_t copy = 0; copy < g.fats; ++copy) {
        for (std::uint32_t k : chain) {
            // The same position as in Geometry::entry. All FAT copies are changed, as a deletion
            // has to keep them alike.
            const std::size_t e = g.fatOffset(copy) + (g.fat12 ? k * 3 / 2 : k * 2);
            // In a 12-bit FAT the word also holds four bits of a neighbour's entry, which must
            // survive. For an odd cluster these are the low four bits, belonging to the cluster
            // before it; for an even one the high four bits, belonging to the one after.
            if (!g.fat12)
                putWord(expected, e, 0);
            else if (k & 1)
                putWord(expected, e, word(expected, e) & 0x000F);
            else
                putWord(expected, e, word(expected, e) & 0xF000);
        }
    }

    startDosOrFail();
    const std::string path = "A:\\" + (dir.empty() ? "" : dir + "\\") + "VICTIM.BIN";
    ASSERT_TRUE(dos::deleteFile(path).ok());
    const Bytes after = vorn_test::readBytes(image);
    ASSERT_EQ(after.size(), expected.size());
    std::size_t differences = 0, first = 0;
    // Counts the differing bytes and remembers the first, since printing two whole images would be
    // of no use. The position tells whether a FAT, a directory or the data is wrong.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != expected[i] && differences++ == 0) first = i;
    EXPECT_EQ(differences, 0u) << "first difference at byte " << first;
    EXPECT_FALSE(env.exists(victim));
    // The entry is still in its slot with only its first byte changed, so this shows that a
    // deleted entry is no longer found by its name.
    EXPECT_EQ(dos::deleteFile(path).error(), dos::DosError::fileNotFound);
    expectClean(image);
}

// The victim takes four clusters, the last one nearly empty, and has a file on each side, whose
// FAT entries would suffer if the chain were freed too far.
std::string plainVictim(TestEnvironment& env, std::uint32_t bpc) {
    env.putFile("A:/BEFORE.TXT", "before");
    env.putFile("A:/VICTIM.BIN", text(pattern(3 * bpc + 5, 2)));
    env.putFile("A:/AFTER.TXT", "after");
    return "";
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, DosDeleteFile,
    ::testing::Values(DeleteCase{"Floppy", {"-F", "12"}, 1440, plainVictim},
                      DeleteCase{"Fat16OneFat", {"-F", "16", "-s", "2", "-f", "1"}, 16384, plainVictim},
                      DeleteCase{"Sectors4096", {"-F", "12", "-S", "4096", "-r", "256"}, 4096, plainVictim},
                      DeleteCase{"Fat16ThreeFats", {"-F", "16", "-s", "4", "-f", "3"}, 16384, plainVictim},
                      DeleteCase{"InSubdirectory",
                                 {"-F", "12"},
                                 1440,
                                 [](TestEnvironment& env, std::uint32_t bpc) {
                                     // In a subdirectory the entry to mark lies in a data cluster
                                     // and not in the fixed root area. The victim fills its two
                                     // clusters exactly, so there is no partly used last cluster.
                                     env.makeDirectory("A:/SUB");
                                     env.putFile("A:/SUB/X.TXT", "x");
                                     env.putFile("A:/SUB/VICTIM.BIN", text(pattern(2 * bpc, 3)));
                                     return std::string("SUB");
                                 }},
                      DeleteCase{"Fragmented",
                                 {"-F", "12"},
                                 1440,
                                 [](TestEnvironment& env, std::uint32_t bpc) {
                                     // A, GAP and C in a row; GAP's hole is filled by the
                                     // victim's start, the rest lies after C.
                                     env.putFile("A:/A.BIN", text(pattern(2 * bpc, 4)));
                                     env.putFile("A:/GAP.BIN", text(pattern(bpc, 5)));
                                     env.putFile("A:/C.BIN", text(pattern(bpc, 6)));
                                     vorn_test::ProcessResult r = env.run({"mdel", "A:/GAP.BIN"});
                                     EXPECT_EQ(r.exitCode, 0);
                                     // Three clusters less one byte, while the hole holds only
                                     // one, so the chain cannot be a single run. A deletion that
                                     // frees consecutive clusters instead of following the links
                                     // would hit C.BIN.
                                     env.putFile("A:/VICTIM.BIN", text(pattern(3 * bpc - 1, 7)));
                                     return std::string();
                                 }},
                      DeleteCase{"Empty",
                                 {"-F", "12"},
                                 1440,
                                 [](TestEnvironment& env, std::uint32_t) {
                                     // An empty file has first cluster 0 and no chain. Only its
                                     // entry may change; treating 0 as a cluster number would
                                     // damage the reserved start of the FAT.
                                     env.putFile("A:/VICTIM.BIN", "");
                                     return std::string();
                                 }},
                      DeleteCase{"HiddenSystem",
                                 {"-F", "12"},
                                 1440,
                                 [](TestEnvironment& env, std::uint32_t bpc) {
                                     // Hidden and system files can be deleted directly by name,
                                     // unlike read-only ones. One byte more than a cluster makes
                                     // the chain two clusters long.
                                     env.putFile("A:/VICTIM.BIN", text(pattern(bpc + 1, 8)));
                                     env.setAttributes("A:/VICTIM.BIN", "+h +s");
                                     return std::string();
                                 }}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// deleteFound deletes the file a search found where it was found, and only
// while that entry still is what the search found: another program may
// change the directory between two calls made outside a session.
struct FoundChangeCase {
    const char* name;
    std::vector<std::vector<std::string>> change;  // mtools commands run after the search
    // What foundUnderItsName must return after the change. It is apart from the error, because a
    // file made read-only is still there under its name and yet cannot be deleted.
    bool stillUnderItsName;
    std::optional<dos::DosError> error;  // empty: deleted
};

class DosDeleteFound : public ::testing::TestWithParam<FoundChangeCase> {};

// The search runs first, then mtools changes the volume behind the services' back, and only then
// is the record used. The services are not started again in between, as the stale record is the
// very thing under test.
TEST_P(DosDeleteFound, DeletesOnlyTheEntryTheSearchFound) {
    const FoundChangeCase& c = GetParam();
    TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImage(env, "dos-delete-found", "f.img", {"-F", "12"}, 1440, [](TestEnvironment& maker) {
            maker.putFile("A:/KEEP.TXT", "keep");
            maker.putFile("A:/VICTIM.TXT", "victim");
        });
    env.addDrive('a', image);
    startDosOrFail();
    dos::SearchRecord record;
    ASSERT_TRUE(dos::findFirst("A:\\V*.TXT", 0, record).ok());
    ASSERT_EQ(record.name(), "VICTIM.TXT");
    for (const std::vector<std::string>& command : c.change) runOrFail(env, command);
    const Bytes before = vorn_test::readBytes(image);

    // Has to be asked before the deletion, which would take the name away in the successful cases
    // too.
    EXPECT_EQ(dos::foundUnderItsName(record), c.stillUnderItsName);
    const dos::DosResult<void> deleted = dos::deleteFound(record);

    if (c.error) {
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error(), *c.error);
        EXPECT_TRUE(vorn_test::readBytes(image) == before);
    } else {
        ASSERT_TRUE(deleted.ok());
        EXPECT_FALSE(env.exists("A:/VICTIM.TXT"));
        expectClean(image);
    }
    EXPECT_EQ(env.readFile("A:/KEEP.TXT"), "keep");
}

// Hiding the file counts as a change, since the search with attributes 0 would no longer have
// found it. The new name VOTED.TXT still matches V*.TXT, but the deletion must not follow the
// entry to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosDeleteFound,
    ::testing::Values(
        FoundChangeCase{"Unchanged", {}, true, std::nullopt},
        FoundChangeCase{"MadeHidden", {{"mattrib", "+h", "A:/VICTIM.TXT"}}, false, dos::DosError::fileNotFound},
        FoundChangeCase{"MadeReadOnly", {{"mattrib", "+r", "A:/VICTIM.TXT"}}, true, dos::DosError::accessDenied},
        FoundChangeCase{"DeletedBetween", {{"mdel", "A:/VICTIM.TXT"}}, false, dos::DosError::fileNotFound},
        FoundChangeCase{
            "RenamedBetween", {{"mren", "A:/VICTIM.TXT", "A:/VOTED.TXT"}}, false, dos::DosError::fileNotFound}),
    [](const ::testing::TestParamInfo<FoundChangeCase>& test) { return test.param.name; });

// "Long File Name.txt" has 18 characters and a long-name entry holds 13, so two such entries stand
// before the short one. All three must be marked as deleted, while those of the neighbour, also
// long-named, must stay.
TEST(DosDeleteLongNamed, MarksItsLongNameEntriesToo) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    env.makeDirectory("A:/SUB");
    for (const std::string dir : {"A:/", "A:/SUB/"}) {
        putLongNamed(env, dir + "Another Long One.txt", "neighbour");
        putLongNamed(env, dir + "Long File Name.txt", std::string(1500, 'L'));
        env.putFile(dir + "PLAIN.TXT", "plain");
    }
    startDosOrFail();
    for (const std::string dir : {"", "SUB"}) {
        SCOPED_TRACE("directory \"" + dir + "\"");
        const Bytes before = vorn_test::readBytes(image);
        const Geometry g(before);
        const std::optional<std::size_t> at = entryOffset(before, g, dir, "LONGFI~1.TXT");
        ASSERT_TRUE(at.has_value());
        // Its two long-name parts stand right before it.
        const std::vector<std::size_t> slots = directorySlots(before, g, dir);
        // Works on positions in the slot list, because in a subdirectory the entry before the
        // first one of a cluster may lie anywhere on the disk.
        const std::size_t index = static_cast<std::size_t>(std::find(slots.begin(), slots.end(), *at) - slots.begin());
        ASSERT_GE(index, 2u);
        for (std::size_t part : {slots[index - 1], slots[index - 2]}) ASSERT_EQ(before[part + 11], 0x0F);
        // The parts are stored last part first, and the last one carries the flag 40h. Finding it
        // two slots back confirms that the name has exactly two parts.
        ASSERT_EQ(before[slots[index - 2]] & 0x40, 0x40);
        Bytes expected = before;
        for (std::size_t slot : {slots[index], slots[index - 1], slots[index - 2]}) expected[slot] = 0xE5;
        const std::vector<std::uint32_t> chain = g.chain(before, word(before, *at + 26));
        // 1500 bytes in clusters of 512 take three. The FAT formula below is the 12-bit one only,
        // which fits as this test uses no other kind of volume.
        ASSERT_EQ(chain.size(), 3u);
        for (std::uint32_t copy = 0; copy < g.fats; ++copy)
            for (std::uint32_t k : chain) {
                const std::size_t e = g.fatOffset(copy) + k * 3 / 2;
                putWord(expected, e, static_cast<std::uint16_t>(word(expected, e) & (k & 1 ? 0x000F : 0xF000)));
            }

        ASSERT_TRUE(dos::deleteFile(dir.empty() ? "A:\\LONGFI~1.TXT" : "A:\\SUB\\LONGFI~1.TXT").ok());
        EXPECT_TRUE(vorn_test::readBytes(image) == expected);
        const std::string prefix = dir.empty() ? "A:/" : "A:/SUB/";
        EXPECT_EQ(env.readFile(prefix + "Another Long One.txt"), "neighbour");
        EXPECT_EQ(env.readFile(prefix + "PLAIN.TXT"), "plain");
        // mdir is run with long names enabled, so it would still show the deleted name if its
        // parts were left behind and taken as live.
        const vorn_test::ProcessResult listing = env.run({"mdir", "-a", prefix}, "", {"-MTOOLS_NO_VFAT"});
        EXPECT_EQ(listing.out.find("Long File Name"), std::string::npos) << listing.out;
        EXPECT_NE(listing.out.find("Another Long One"), std::string::npos) << listing.out;
        expectClean(image);
    }
}

struct RefusedDeleteCase {
    const char* title;
    const char* path;
    dos::DosError error;
};

class DosRefusedDelete : public ::testing::TestWithParam<RefusedDeleteCase> {};

// The image is compared in full after each refusal, so neither the entry nor the FAT may have been
// touched before the error was noticed.
TEST_P(DosRefusedDelete, ChangesNothing) {
    TestEnvironment env;
    const fs::path image = vorn_test::sharedImage(env, "dos-refused-delete", "f.img", {"-F", "12", "-n", "MYDISK"},
                                                  1440, [](TestEnvironment& maker) {
                                                      maker.putFile("A:/RO.TXT", "read only");
                                                      maker.setAttributes("A:/RO.TXT", "+r");
                                                      maker.makeDirectory("A:/DIR");
                                                      maker.putFile("A:/X.TXT", "x");
                                                  });
    env.addDrive('a', image);
    const Bytes before = vorn_test::readBytes(image);
    startDosOrFail();
    const dos::DosResult<void> r = dos::deleteFile(GetParam().path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), GetParam().error);
    EXPECT_TRUE(vorn_test::readBytes(image) == before);
}

// The label and the wildcard both give "file not found": a label is no file, and a deletion takes
// its path literally, so *.TXT does not stand for the X.TXT that exists.
INSTANTIATE_TEST_SUITE_P(Cases, DosRefusedDelete,
                         ::testing::Values(RefusedDeleteCase{"ReadOnly", "A:\\RO.TXT", dos::DosError::accessDenied},
                                           RefusedDeleteCase{"Directory", "A:\\DIR", dos::DosError::accessDenied},
                                           RefusedDeleteCase{"Label", "A:\\MYDISK", dos::DosError::fileNotFound},
                                           RefusedDeleteCase{"Missing", "A:\\NONE.TXT", dos::DosError::fileNotFound},
                                           RefusedDeleteCase{"Wildcard", "A:\\*.TXT", dos::DosError::fileNotFound},
                                           RefusedDeleteCase{"MissingDirectory", "A:\\NO\\X.TXT",
                                                             dos::DosError::pathNotFound}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// ---- Sizes set by position: empty writes and writes past the end -----------------------

struct PositionCase {
    const char* title;
    std::uint32_t initialSize;
    // May lie beyond the end of the file. The seek alone changes nothing; the write that follows,
    // even an empty one, moves the size there.
    std::uint32_t position;
    std::string data;  // empty: a write of nothing
    std::uint32_t expectedSize;
};

class DosWriteAtPosition : public ::testing::TestWithParam<PositionCase> {};

// The expected contents fall into three parts: old data kept before the position, the data
// written, and old data behind it. An empty write cuts the file or extends it at the position.
TEST_P(DosWriteAtPosition, SetsTheSizeAndKeepsTheVolumeConsistent) {
    const PositionCase& c = GetParam();
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    const Bytes initial = pattern(c.initialSize, 5);
    env.putFile("A:/F.BIN", text(initial));
    env.putFile("A:/NEXT.TXT", "next");
    // Gives the free clusters a content other than zero, so that the check of the gap below can
    // tell cleared clusters from untouched ones.
    dirtyFreeClusters(image, 0xAA);
    startDosOrFail();
    const std::uint16_t freeBefore = dos::getDiskFree(driveA)->availableClusters;

    const dos::DosResult<dos::FileHandle> h = dos::openFile("A:\\F.BIN", 2);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(*dos::seekFile(*h, c.position), c.position);
    const dos::DosResult<std::uint16_t> w =
        dos::writeFile(*h, std::span(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(*w, c.data.size());
    ASSERT_TRUE(dos::closeFile(*h).ok());

    const std::string content = env.readFile("A:/F.BIN");
    ASSERT_EQ(content.size(), c.expectedSize);
    // Old bytes survive only as far as both the old size and the position reach. A file of 1500
    // bytes cut at 700 keeps 700; one of 100 bytes extended to 300 keeps 100.
    const std::size_t kept = std::min(c.initialSize, c.position);
    EXPECT_EQ(content.substr(0, kept), text(initial).substr(0, kept));
    EXPECT_EQ(content.substr(c.position, c.data.size()), c.data);
    const std::size_t written = c.position + c.data.size();
    // Only a write of data inside the file leaves old bytes behind it: "abc" at position 10 ends
    // at 13, and bytes 13 to 1499 must be the old ones. An empty write ends the file there
    // instead.
    if (!c.data.empty() && written < c.initialSize) {
        EXPECT_EQ(content.substr(written), text(initial).substr(written));
    }
    // Clusters added to reach the position hold zeros, not what the disk
    // held before.
    const std::size_t fresh = (c.initialSize + 511) / 512 * 512;
    if (c.position > fresh) {
        EXPECT_EQ(content.substr(fresh, c.position - fresh), std::string(c.position - fresh, '\0'));
    }
    // The clusters held before, less those needed now. Cutting 1500 bytes to 700 goes from three
    // clusters to two and gives one back; extending 100 to 5000 goes from one to ten and takes
    // nine.
    EXPECT_EQ(dos::getDiskFree(driveA)->availableClusters,
              freeBefore + (c.initialSize + 511) / 512 - (c.expectedSize + 511) / 512);
    EXPECT_EQ(env.readFile("A:/NEXT.TXT"), "next");
    expectClean(image);
    expectFatCopiesEqual(image);
}

// The positions are chosen around the 512-byte cluster: inside one, exactly at the end of the
// second (1024), at 0 where the chain has to go altogether, and several clusters past the end.
INSTANTIATE_TEST_SUITE_P(Cases, DosWriteAtPosition,
                         ::testing::Values(PositionCase{"TruncateInside", 1500, 700, "", 700},
                                           PositionCase{"TruncateAtClusterEnd", 1500, 1024, "", 1024},
                                           PositionCase{"TruncateToNothing", 1500, 0, "", 0},
                                           PositionCase{"SameSize", 1500, 1500, "", 1500},
                                           PositionCase{"ExtendInsideCluster", 100, 300, "", 300},
                                           PositionCase{"ExtendAcrossClusters", 100, 5000, "", 5000},
                                           PositionCase{"ExtendEmpty", 0, 1100, "", 1100},
                                           PositionCase{"WriteAfterGap", 0, 3000, "X", 3001},
                                           PositionCase{"WriteAfterGapFromData", 1500, 2600, "YY", 2602},
                                           PositionCase{"WriteInside", 1500, 10, "abc", 1500}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

TEST(DosWriteFile, FullDiskTakesWhatFits) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    startDosOrFail();
    const std::uint16_t free = dos::getDiskFree(driveA)->availableClusters;
    // Leaves exactly three clusters. The file created next takes only a root slot, so all three
    // are there for its data.
    env.putFile("A:/FILLER.BIN", std::string(std::size_t{free - 3u} * 512, 'f'));
    startDosOrFail();
    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\LAST.BIN", 0);
    ASSERT_TRUE(h.ok());
    const Bytes data = pattern(5 * 512 + 100, 6);
    const dos::DosResult<std::uint16_t> w = dos::writeFile(*h, data);
    ASSERT_TRUE(w.ok());
    // Of 2660 bytes, the 1536 that fit in three clusters are written. The call succeeds, so a
    // caller learns of the full disk only by comparing the count with what it asked for.
    EXPECT_EQ(*w, 3 * 512);
    EXPECT_EQ(dos::getDiskFree(driveA)->availableClusters, 0);
    EXPECT_EQ(*dos::writeFile(*h, data), 0);
    // Nothing fits past the end either: the size stays what the chain holds.
    ASSERT_EQ(*dos::seekFile(*h, 20 * 512), 20u * 512);
    EXPECT_EQ(*dos::writeFile(*h, data), 0);
    ASSERT_TRUE(dos::closeFile(*h).ok());
    EXPECT_EQ(env.readFile("A:/LAST.BIN"), text(data).substr(0, 3 * 512));
    expectClean(image);
    expectFatCopiesEqual(image);
}

// A write past the end that the free space cannot reach moves nothing and
// clears nothing: the free clusters keep what a deleted file left there.
TEST(DosWriteFile, UnreachablePositionChangesNothing) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    env.putFile("A:/SHORT.TXT", "short");
    startDosOrFail();
    const std::uint16_t free = dos::getDiskFree(driveA)->availableClusters;
    // Leaves six free clusters. GONE.BIN takes three of them and is then deleted, so all six are
    // free again but three hold old data, which must neither be cleared by a refused write nor
    // show up in a later one.
    env.putFile("A:/FILLER.BIN", std::string(std::size_t{free - 6u} * 512, 'f'));
    env.putFile("A:/GONE.BIN", text(pattern(3 * 512, 8)));
    runOrFail(env, {"mdel", "A:/GONE.BIN"});
    const Bytes before = vorn_test::readBytes(image);
    startDosOrFail();
    ASSERT_EQ(dos::getDiskFree(driveA)->availableClusters, 6);

    const dos::DosResult<dos::FileHandle> h = dos::openFile("A:\\SHORT.TXT", 2);
    ASSERT_TRUE(h.ok());
    // One cluster and six free: a byte at 7 * 512 needs an eighth, and so
    // does a size of 7 * 512 + 1.
    const std::vector<std::pair<std::uint32_t, Bytes>> writes{
        {7 * 512, {'x'}}, {20 * 512, {'x', 'y'}}, {7 * 512 + 1, {}}, {20 * 512, {}}};
    // Two writes carry data and two are empty, which would only set the size. Each of them must
    // count the clusters it needs before it takes the first. The image is compared after each one,
    // so a change made and later undone by another write could not hide.
    for (const auto& [position, data] : writes) {
        SCOPED_TRACE("position " + std::to_string(position) + ", " + std::to_string(data.size()) + " bytes");
        ASSERT_EQ(*dos::seekFile(*h, position), position);
        const dos::DosResult<std::uint16_t> w = dos::writeFile(*h, data);
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(*w, 0);
        EXPECT_TRUE(vorn_test::readBytes(image) == before);
    }
    ASSERT_TRUE(dos::closeFile(*h).ok());
    EXPECT_EQ(env.readFile("A:/SHORT.TXT"), "short");
    expectClean(image);
    // The last reachable position still works, the gap cleared.
    const dos::DosResult<dos::FileHandle> again = dos::openFile("A:\\SHORT.TXT", 2);
    ASSERT_TRUE(again.ok());
    // The last byte of the seventh cluster, at 3583. Seven clusters are all the file can have, so
    // one of the three bytes fits and the file ends at 3584.
    ASSERT_EQ(*dos::seekFile(*again, 7 * 512 - 1), 7u * 512 - 1);
    EXPECT_EQ(*dos::writeFile(*again, Bytes{'e', 'n', 'd'}), 1);
    ASSERT_TRUE(dos::closeFile(*again).ok());
    const std::string content = env.readFile("A:/SHORT.TXT");
    ASSERT_EQ(content.size(), 7u * 512);
    // From the second cluster up to the byte before the new one, 3071 bytes in all. The old data
    // of GONE.BIN would show here if an added cluster were not cleared.
    EXPECT_EQ(content.substr(512, 6 * 512 - 1), std::string(6 * 512 - 1, '\0'));
    EXPECT_EQ(content.back(), 'e');
    expectClean(image);
}

// ---- Locking ---------------------------------------------------------------------------------

// A lock on the image taken through a descriptor of the test's own, as
// another program would hold it.
class HeldLock {
public:
    // A lock made with flock belongs to the opened file description, so this one conflicts with
    // the services' own even within one process. Reading access is enough to take it. O_CLOEXEC
    // keeps the mtools and fsck processes from inheriting the descriptor, which would hold the
    // lock after release().
    HeldLock(const fs::path& image, int operation) : fd_(::open(image.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, operation), 0);
    }
    ~HeldLock() { release(); }
    // A copy would close the same descriptor twice, and the second time it might already belong to
    // another file.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // Closing the only descriptor of the description drops the lock. Setting -1 lets the
    // destructor run after an explicit release without closing again.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// True when `done` is still waiting a while after it started: the service
// waits for the lock another holder has (it tries again every few
// milliseconds, up to the lock wait). A service that did not wait is done
// within a few milliseconds, well inside the time given here.
template <class T>
bool stillWaiting(std::future<T>& done) {
    // The future must come from std::launch::async. A deferred one would report neither ready nor
    // timeout here and would not have started at all.
    return done.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
}

// The signals a thread of this process holds back, from the kernel's view.
std::uint64_t blockedSignals(pid_t thread) {
    // The line holds the mask in hexadecimal, with signal n at bit n - 1. The number starts after
    // the seven characters of "SigBlk:", and stoull skips the blank before it. Another thread's
    // mask cannot be asked for with pthread_sigmask, hence the way through /proc.
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    ADD_FAILURE() << "no SigBlk line for thread " << thread;
    return 0;
}

struct LockCase {
    const char* title;
    int held;                       // LOCK_EX or LOCK_SH
    std::function<bool()> service;  // true when it succeeded
    bool changes;                   // whether it writes to the image
    bool waits;                     // whether it must wait for the holder
};

class DosLocking : public ::testing::TestWithParam<LockCase> {};

// The service runs on a second thread while this one holds the lock and looks on from outside:
// whether the call is still waiting, whether the image has changed and which signals are blocked.
// Then the lock is released and the result is checked.
TEST_P(DosLocking, ServicesWaitForOtherHolders) {
    const LockCase& c = GetParam();
    TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImage(env, "dos-locking", "f.img", {"-F", "12"}, 1440,
                               [](TestEnvironment& maker) { maker.putFile("A:/VICTIM.TXT", "victim"); });
    env.addDrive('a', image);
    startDosOrFail();
    const Bytes before = vorn_test::readBytes(image);

    // Written by the worker and read by this thread, partly while the worker is still running,
    // hence atomic.
    std::atomic<pid_t> worker{0};
    std::atomic<bool> maskRestored{false};
    // Declared before the lock on purpose. Locals are destroyed in reverse order, and the
    // destructor of a future from std::async waits for its thread, so on an early exit the lock is
    // released first and the service can finish.
    std::future<bool> done;
    HeldLock lock(image, c.held);
    done = std::async(std::launch::async, [&] {
        sigset_t maskBefore, maskAfter;
        // With no new set given, the call only reads the mask. Signal masks belong to a thread, so
        // both readings must be made on the worker, around the service.
        pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore);
        // The kernel's number for the thread, which names its folder under /proc; a
        // std::thread::id or pthread_t would not do.
        worker = static_cast<pid_t>(::syscall(SYS_gettid));
        const bool ok = c.service();
        pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
        bool same = true;
        // Compared signal by signal, as sigset_t has no comparison of its own.
        for (int sig = 1; sig < NSIG; ++sig)
            same = same && sigismember(&maskBefore, sig) == sigismember(&maskAfter, sig);
        maskRestored = same;
        return ok;
    });
    if (!c.waits) {
        // The limit is far longer than the service needs, so a slow machine does not fail the
        // test, while a service that wrongly waits does not hang it for good at this line.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the service waited";
        EXPECT_TRUE(done.get());
        EXPECT_TRUE(maskRestored.load());
        return;
    }
    // Also gives the worker time to store its thread number, which is needed below, and to reach
    // the wait for the lock.
    EXPECT_TRUE(stillWaiting(done)) << "the service did not wait for the holder";
    EXPECT_TRUE(vorn_test::readBytes(image) == before) << "changed while another holder had the lock";
    // A change is made with the break and termination signals held back,
    // from before it waits for the lock until it is done; a read is not.
    const std::uint64_t held = blockedSignals(worker.load());
    // Signal n is bit n - 1, so SIGTERM, 15, is bit 14. These are the signals that could end or
    // stop the program in the middle of a change and leave the FAT and the directory in
    // disagreement.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP})
        EXPECT_EQ((held >> (sig - 1)) & 1, c.changes ? 1u : 0u) << "signal " << sig;
    // Must come before done.get(), as the service cannot go on while the lock is held.
    lock.release();
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(maskRestored.load()) << "the signal mask was not put back";
    EXPECT_EQ(vorn_test::readBytes(image) != before, c.changes);
    expectClean(image);
}

// Services that write need the volume for themselves and wait even for a shared lock. A read waits
// for an exclusive lock only and goes ahead next to a shared one. Creating is closed again inside
// the case, so that no handle stays open.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosLocking,
    ::testing::Values(
        LockCase{"DeleteWaitsForExclusive", LOCK_EX, [] { return dos::deleteFile("A:\\VICTIM.TXT").ok(); }, true, true},
        LockCase{"DeleteWaitsForShared", LOCK_SH, [] { return dos::deleteFile("A:\\VICTIM.TXT").ok(); }, true, true},
        LockCase{"CreateWaitsForShared", LOCK_SH,
                 [] {
                     const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\NEW.TXT", 0);
                     return h.ok() && dos::closeFile(*h).ok();
                 },
                 true, true},
        LockCase{"SetAttributesWaitsForShared", LOCK_SH,
                 [] { return dos::setAttributes("A:\\VICTIM.TXT", dos::attrHidden).ok(); }, true, true},
        LockCase{"ReadWaitsForExclusive", LOCK_EX, [] { return dos::getDiskFree(driveA).ok(); }, false, true},
        LockCase{"ReadSharesWithShared", LOCK_SH, [] { return dos::getDiskFree(driveA).ok(); }, false, false}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// A handle stays open between the writes, so this checks that the lock is taken anew for each
// write and not once when the file is opened; a lock kept since then would already conflict with
// the one the test takes.
TEST(DosLockingWrites, EveryWriteWaits) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    startDosOrFail();
    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\W.BIN", 0);
    ASSERT_TRUE(h.ok());
    const Bytes data = pattern(2000, 1);
    // The first round writes into an empty file, the second goes on where the first stopped, so
    // the file ends with the same 2000 bytes twice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Bytes before = vorn_test::readBytes(image);
        // As in the locking cases, the future stands before the lock, so that leaving the round
        // early frees the lock before the thread is waited for.
        std::future<bool> done;
        HeldLock lock(image, LOCK_SH);
        done = std::async(std::launch::async, [&] { return dos::writeFile(*h, data).ok(); });
        EXPECT_TRUE(stillWaiting(done));
        EXPECT_TRUE(vorn_test::readBytes(image) == before);
        lock.release();
        EXPECT_TRUE(done.get());
        EXPECT_TRUE(vorn_test::readBytes(image) != before);
    }
    ASSERT_TRUE(dos::closeFile(*h).ok());
    EXPECT_EQ(env.readFile("A:/W.BIN"), text(data) + text(data));
    expectClean(image);
}

}  // namespace
