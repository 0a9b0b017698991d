// SPDX-License-Identifier: MIT
// The promise of quenz, checked on the image bytes alone: every file that
// ERASE deleted comes back byte for byte by following the recovery table
// from the first cluster left in its deleted entry, and the table holds
// exactly what it held before plus the chains of the files just deleted -
// nothing recorded for a file that stayed, nothing lost that an earlier run
// recorded.
//
// The image is read here with the tests' own reading of the boot sector and
// FAT (tests/support/fat_image.h) and this file's walk of the directories,
// so neither quenz nor the DOS layer judges itself.
// Also: building worlds with mtools in batches, and running quenz with the
// project's command interpreter.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ondisk/bytes.h"
#include "tests/support/fat_image.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_environment.h"

namespace recovery_check {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- The image ------------------------------------------------------------------

// A volume's layout (tests/support/fat_image.h) with its figures worked out
// once, as the checks here use them.
struct Layout {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t firstRootSector = 0;
    std::uint32_t rootSectors = 0;
    std::uint32_t firstDataSector = 0;
    std::uint32_t clusterCount = 0;
    bool fat12 = false;  // as DOS draws the line: up to 4085 clusters
    bool fat32 = false;  // from 65,525 clusters on: 28-bit links in 32-bit entries

    std::uint32_t bytesPerCluster() const { return bytesPerSector * sectorsPerCluster; }
    std::uint32_t entriesPerCluster() const { return bytesPerCluster() / 32; }
    std::uint32_t tableSize() const { return bytesPerSector * sectorsPerFat; }
    bool isCluster(std::uint32_t k) const { return k >= 2 && k <= clusterCount + 1; }
    std::uint32_t endMark() const { return fat12 ? 0x0FF8 : fat32 ? 0x0FFFFFF8 : 0xFFF8; }
    std::uint64_t clusterOffset(std::uint32_t k) const {
        return (std::uint64_t{firstDataSector} + std::uint64_t{k - 2} * sectorsPerCluster) * bytesPerSector;
    }
};

inline Layout layoutOf(vorn_test::fat_image::ByteView image) {
    const vorn_test::fat_image::Layout boot = vorn_test::fat_image::layoutOf(image);
    Layout g;
    g.bytesPerSector = boot.bytesPerSector;
    g.sectorsPerCluster = boot.sectorsPerCluster;
    g.reservedSectors = boot.reservedSectors;
    g.fatCount = boot.fatCount;
    g.rootEntries = boot.rootEntries;
    g.totalSectors = boot.totalSectors;
    g.sectorsPerFat = boot.sectorsPerFat;
    g.firstRootSector = boot.firstRootSector();
    g.rootSectors = boot.rootSectors();
    g.firstDataSector = boot.firstDataSector();
    g.clusterCount = boot.clusterCount();
    g.fat12 = boot.fat12();
    g.fat32 = boot.fat32();
    return g;
}

// Entry k of a FAT-shaped table (the FAT itself or the recovery table).
inline std::uint32_t linkIn(const std::uint8_t* table, std::uint32_t k, bool fat12) {
    return vorn_test::fat_image::entryAt(table, fat12, k);
}

inline void setLinkIn(Bytes& table, std::uint32_t k, std::uint32_t value, bool fat12) {
    vorn_test::fat_image::setTableEntry(table, 0, fat12, k, value);
}

// The same for a table of volume `g`'s shape, FAT32 included (the low 28
// bits of an entry; a write keeps the top four).
inline std::uint32_t linkIn(const std::uint8_t* table, std::uint32_t k, const Layout& g) {
    if (g.fat32) return dos::load32(table + 4 * std::size_t{k}) & 0x0FFFFFFF;
    return linkIn(table, k, g.fat12);
}
inline void setLinkIn(Bytes& table, std::uint32_t k, std::uint32_t value, const Layout& g) {
    if (!g.fat32) return setLinkIn(table, k, value, g.fat12);
    std::uint8_t* e = table.data() + 4 * std::size_t{k};
    dos::store32(e, (dos::load32(e) & 0xF0000000) | (value & 0x0FFFFFFF));
}

struct Entry {
    std::string path;  // from the root, '/'-separated: "DOCS/OLD/X.TXT"
    std::array<std::uint8_t, 32> bytes{};
    std::uint64_t offset = 0;  // of the entry in the image

    std::uint8_t attributes() const { return bytes[11]; }
    std::uint16_t start() const { return dos::load16(bytes.data() + 26); }
    std::uint32_t size() const { return dos::load32(bytes.data() + 28); }
    bool isDirectory() const { return (attributes() & 0x18) == 0x10; }
    bool isDotEntry() const { return bytes[0] == '.'; }
};

inline std::string nameText(const std::uint8_t* name11) {
    std::string base(reinterpret_cast<const char*>(name11), 8);
    std::string extension(reinterpret_cast<const char*>(name11 + 8), 3);
    base.erase(base.find_last_not_of(' ') + 1);
    extension.erase(extension.find_last_not_of(' ') + 1);
    return extension.empty() ? base : base + "." + extension;
}

class FatImage {
public:
    explicit FatImage(vorn_test::ImageBytes bytes)
        : bytes_(std::move(bytes)), boot_(vorn_test::fat_image::layoutOf(bytes_)), layout_(layoutOf(bytes_)) {}
    explicit FatImage(Bytes bytes) : FatImage(vorn_test::ImageBytes(std::move(bytes))) {}
    // The file as it is now.
    explicit FatImage(const fs::path& image) : FatImage(vorn_test::ImageBytes::read(image)) {}

    const Layout& layout() const { return layout_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    std::uint32_t link(std::uint32_t k) const {
        return linkIn(bytes_.data() + std::uint64_t{layout_.reservedSectors} * layout_.bytesPerSector, k, layout_);
    }

    // The chain from `first` through the first FAT, ending at an end mark or
    // at a link that names no cluster; never longer than the drive.
    std::vector<std::uint32_t> chain(std::uint32_t first) const {
        return vorn_test::fat_image::chainOf(bytes_, boot_, first);
    }

    // The entries of a directory (cluster 0: the root) in order, live and
    // deleted, up to the first never-used one.
    std::vector<Entry> directory(std::uint32_t cluster, const std::string& prefix) const {
        std::vector<Entry> out;
        for (const vorn_test::fat_image::DirectoryEntry& slot :
             vorn_test::fat_image::directorySlots(bytes_, boot_, cluster)) {
            Entry e;
            std::copy_n(slot.bytes.begin(), 32, e.bytes.begin());
            e.offset = slot.offset;
            e.path = prefix + nameText(e.bytes.data());
            out.push_back(e);
        }
        return out;
    }

    // Every live file of the whole tree (no directories, labels or long-name
    // entries), directory by directory.
    std::vector<Entry> files() const {
        std::vector<Entry> out;
        collect(0, "", out, 0);
        return out;
    }

    std::optional<Entry> file(const std::string& path) const {
        for (const Entry& e : files())
            if (e.path == path) return e;
        return std::nullopt;
    }

    // A live entry's content, through the FAT.
    Bytes contentOf(const Entry& e) const {
        Bytes out;
        for (std::uint32_t k : chain(e.start())) {
            const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(layout_.clusterOffset(k));
            out.insert(out.end(), at, at + layout_.bytesPerCluster());
            if (out.size() >= e.size()) break;
        }
        if (out.size() > e.size()) out.resize(e.size());
        return out;
    }

    // The recovery table's bytes; empty when there is none.
    Bytes table() const {
        const std::optional<Entry> e = file("VORNFILE.TAB");
        return e ? contentOf(*e) : Bytes{};
    }

    // Files whose clusters do not follow one another.
    std::size_t fragmentedFiles() const {
        std::size_t n = 0;
        for (const Entry& e : files()) {
            const std::vector<std::uint32_t> c = chain(e.start());
            for (std::size_t i = 1; i < c.size(); ++i)
                if (c[i] != c[i - 1] + 1) {
                    ++n;
                    break;
                }
        }
        return n;
    }

private:
    void collect(std::uint32_t cluster, const std::string& prefix, std::vector<Entry>& out, int depth) const {
        if (depth > 64) return;  // a looping tree
        for (const Entry& e : directory(cluster, prefix)) {
            if (e.bytes[0] == 0xE5 || (e.attributes() & 0x3F) == 0x0F || e.isDotEntry()) continue;
            if (e.isDirectory()) {
                if (layout_.isCluster(e.start())) collect(e.start(), e.path + "/", out, depth + 1);
            } else if (!(e.attributes() & 0x08)) {
                out.push_back(e);
            }
        }
    }

    vorn_test::ImageBytes bytes_;
    vorn_test::fat_image::Layout boot_;
    Layout layout_;
};

// ---- The promise ------------------------------------------------------------------

// The content that following `table` from `start` gives for a file of `size`
// bytes: as many clusters as the size needs, the last one holding an end
// mark. Empty, with a failure added, where the table cannot be followed.
inline std::optional<Bytes> restoreFromTable(const FatImage& image, const Bytes& table, const Entry& erased) {
    const Layout& g = image.layout();
    const std::uint32_t clusters = (erased.size() + g.bytesPerCluster() - 1) / g.bytesPerCluster();
    Bytes out;
    std::uint32_t k = erased.start();
    for (std::uint32_t i = 0; i < clusters; ++i) {
        if (!g.isCluster(k)) {
            ADD_FAILURE() << erased.path << ": the table leads to " << k << " at cluster " << i << " of " << clusters;
            return std::nullopt;
        }
        const auto at = image.bytes().begin() + static_cast<std::ptrdiff_t>(g.clusterOffset(k));
        out.insert(out.end(), at, at + g.bytesPerCluster());
        const std::uint32_t next = linkIn(table.data(), k, g);
        if (i + 1 == clusters) {
            EXPECT_GE(next, g.endMark()) << erased.path << ": the table does not end the chain at cluster " << k;
        }
        k = next;
    }
    out.resize(erased.size());
    return out;
}

// What one run did, as seen on the image.
struct RunEffect {
    std::vector<std::string> erased;  // paths of the files that ERASE deleted, sorted
};

// Compares the image before and after a quenz run: every file either stays
// exactly as it was or is deleted as DOS deletes (byte 0 of its entry E5h,
// nothing else changed); every deleted file is restored byte for byte (equal
// to `contents` where that knows the path) by following the table; and the
// table after the run is the table before with the FAT links of exactly the
// deleted files' chains copied in. The table is read-only afterwards.
inline RunEffect checkPromise(const FatImage& before, const FatImage& after,
                              const std::map<std::string, Bytes>& contents = {}) {
    RunEffect effect;
    const Layout& g = before.layout();
    Bytes expectedTable = before.table();
    if (expectedTable.empty()) expectedTable.assign(g.tableSize(), 0);

    const std::optional<Entry> tableEntry = after.file("VORNFILE.TAB");
    if (!tableEntry) {
        ADD_FAILURE() << "no VORNFILE.TAB after the run";
        return effect;
    }
    EXPECT_EQ(tableEntry->attributes(), 0x01) << "the table is not exactly read-only at rest";
    const Bytes table = after.contentOf(*tableEntry);
    EXPECT_EQ(table.size(), g.tableSize());
    if (table.size() != g.tableSize()) return effect;

    std::map<std::uint32_t, std::string> owner;  // cluster -> file deleted now
    for (const Entry& f : before.files()) {
        if (f.path == "VORNFILE.TAB") continue;
        Entry now = f;
        std::copy_n(after.bytes().begin() + static_cast<std::ptrdiff_t>(f.offset), 32, now.bytes.begin());
        if (now.bytes == f.bytes) continue;
        const bool onlyMarked =
            now.bytes[0] == 0xE5 && std::equal(f.bytes.begin() + 1, f.bytes.end(), now.bytes.begin() + 1);
        if (!onlyMarked) {
            ADD_FAILURE() << f.path << ": its entry changed otherwise than by a deletion";
            continue;
        }
        effect.erased.push_back(f.path);
        for (std::uint32_t k : before.chain(f.start())) {
            setLinkIn(expectedTable, k, before.link(k), g);
            owner[k] = f.path;
        }
        const std::optional<Bytes> restored = restoreFromTable(after, table, f);
        const auto known = contents.find(f.path);
        const Bytes original = known != contents.end() ? known->second : before.contentOf(f);
        if (restored) {
            EXPECT_TRUE(*restored == original) << f.path << " is not restored byte for byte";
        }
    }
    std::sort(effect.erased.begin(), effect.erased.end());

    if (table != expectedTable) {
        std::ostringstream where;
        int shown = 0;
        for (std::uint32_t k = 2; k <= g.clusterCount + 1 && shown < 12; ++k) {
            const std::uint32_t got = linkIn(table.data(), k, g);
            const std::uint32_t want = linkIn(expectedTable.data(), k, g);
            if (got == want) continue;
            ++shown;
            where << "\n  cluster " << k << ": " << got << ", expected " << want;
            if (owner.count(k)) where << " (" << owner[k] << ")";
        }
        ADD_FAILURE() << "the table holds other links than before plus the deleted files' chains:" << where.str();
    }
    return effect;
}

// ---- Building worlds and running quenz ----------------------------------------------

// Reproducible bytes for a file, different for every path.
inline Bytes contentFor(const std::string& path, std::size_t size) {
    std::uint64_t x = 0xcbf29ce484222325ull;
    for (char c : path) x = (x ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    Bytes out(size);
    for (std::uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Copies files into one directory with one mcopy, in the order given, which
// is the order in which mtools allocates their clusters and entries.
// `dosDirectory` is like "A:/DOCS"; each name is a DOS 8.3 name. Every
// batch is dated ten seconds after the one before (mcopy -m keeps the
// time), so that what was written later can be told by its entry, as on a
// drive in use, where a test's batches would otherwise share one second.
class Filler {
public:
    explicit Filler(vorn_test::TestEnvironment& env) : env_(env) {}

    void put(std::string dosDirectory, const std::vector<std::pair<std::string, std::size_t>>& files) {
        if (files.empty()) return;
        while (dosDirectory.back() == '/') dosDirectory.pop_back();
        const fs::path folder = env_.path("batch-" + std::to_string(++batches_));
        fs::create_directory(folder);
        std::vector<std::string> argv{"mcopy", "-m", "-o", "-D", "o"};
        const timespec when{batchTime(batches_), 0};
        const timespec times[2] = {when, when};
        const std::string inDrive = dosDirectory.substr(dosDirectory.find(':') + 1);
        for (const auto& [name, size] : files) {
            std::string path = inDrive + "/" + name;
            path.erase(0, path.find_first_not_of('/'));
            contents_[path] = contentFor(path, size);
            vorn_test::writeBytes(folder / name, contents_[path]);
            ::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);
            argv.push_back((folder / name).string());
        }
        argv.push_back(dosDirectory + "/");
        tool(argv);
        fs::remove_all(folder);
    }

    void tool(const std::vector<std::string>& argv) {
        const vorn_test::ProcessResult r = env_.run(argv);
        ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err << r.out;
    }

    // mdel of whole files, given by their DOS paths ("A:/PADS/P1").
    void remove(const std::vector<std::string>& dosPaths) {
        std::vector<std::string> argv{"mdel"};
        argv.insert(argv.end(), dosPaths.begin(), dosPaths.end());
        tool(argv);
        for (const std::string& p : dosPaths) {
            std::string path = p.substr(p.find(':') + 1);
            contents_.erase(path.erase(0, path.find_first_not_of('/')));
        }
    }

    // Leaves `gaps` free runs of one cluster each in the folder `padFolder`
    // (made here), held apart by files that stay, so that the files copied
    // next fill them one cluster at a time.
    void makeGaps(const std::string& padFolder, std::size_t gaps, std::uint32_t bytesPerCluster) {
        env_.makeDirectory(padFolder);
        std::vector<std::pair<std::string, std::size_t>> files;
        std::vector<std::string> pads;
        for (std::size_t i = 0; i < gaps; ++i) {
            files.emplace_back("P" + std::to_string(i), bytesPerCluster);
            files.emplace_back("H" + std::to_string(i), bytesPerCluster);
            pads.push_back(padFolder + "/P" + std::to_string(i));
        }
        put(padFolder, files);
        remove(pads);
    }

    // The moment batch `n` is dated: 2024-01-01 10:00 local time and then
    // ten seconds a batch.
    static std::time_t batchTime(int n) {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mday = 1;
        t.tm_hour = 10;
        t.tm_sec = 10 * n;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }

    // A file that a run deleted is no longer there to compare.
    void forget(const std::string& path) { contents_.erase(path); }

    // What every file put so far and not removed holds, by its path from the
    // root ("DOCS/A.TXT").
    const std::map<std::string, Bytes>& contents() const { return contents_; }

private:
    vorn_test::TestEnvironment& env_;
    std::map<std::string, Bytes> contents_;
    int batches_ = 0;
};

// quenz with the project's command interpreter; `input` answers ERASE's
// questions.
inline vorn_test::ProcessResult runQuenz(vorn_test::TestEnvironment& env, const std::vector<std::string>& arguments,
                                         const std::string& input = "Y\n") {
    std::vector<std::string> argv{vorn_test::programPath("quenz").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return env.run(argv, input, {"COMSPEC=" + vorn_test::programPath("command.com").string()});
}

inline void expectClean(const fs::path& image) {
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace recovery_check
