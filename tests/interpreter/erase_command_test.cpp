// SPDX-License-Identifier: MIT
// ERASE and DEL of command.com against real FAT12 and FAT16 images made by
// mkfs.fat and filled by mtools: which files go, what is said and asked, and
// that a deletion changes exactly the bytes DOS changes (byte 0 of the entry
// and of its long-name entries, the chain in every FAT copy) and nothing else.
//
// What a deletion must leave is worked out here from the image bytes alone,
// with the tests' own reading of the boot sector and FAT
// (tests/support/fat_image.h) and this file's own of the directories, so the
// interpreter and the DOS layer are never their own judges. Most cases start
// from copies of one pair of drives, built once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ondisk/bytes.h"
#include "tests/support/recovery_check.h"
#include "tests/support/fat_image.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"
#include "tests/support/world_cache.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::ProcessResult;
using vorn_test::TestEnvironment;
using Bytes = std::vector<std::uint8_t>;
using vorn_test::ImageBytes;
using vorn_test::fat_image::ByteView;

// ---- The image as this test reads it ------------------------------------------

// The boot sector as recovery_check reads it, with the byte offsets this
// test works in.
struct Geometry : recovery_check::Layout {
    std::uint64_t rootOffset = 0;  // bytes from the start of the image
    std::uint64_t dataOffset = 0;  // where cluster 2 begins

    std::uint64_t fatOffset(std::uint32_t copy) const {
        return (std::uint64_t{reservedSectors} + std::uint64_t{copy} * sectorsPerFat) * bytesPerSector;
    }
    // The first cluster whose FAT entry reaches into the second FAT sector.
    std::uint32_t firstClusterOfSecondFatSector() const {
        return fat12 ? (2 * bytesPerSector - 1) / 3 : bytesPerSector / 2;
    }
};

Geometry geometryOf(ByteView image) {
    Geometry g;
    static_cast<recovery_check::Layout&>(g) = recovery_check::layoutOf(image);
    g.rootOffset = std::uint64_t{g.firstRootSector} * g.bytesPerSector;
    g.dataOffset = std::uint64_t{g.firstDataSector} * g.bytesPerSector;
    return g;
}

std::uint16_t fatEntry(ByteView image, const Geometry& g, std::uint32_t copy, std::uint32_t k) {
    return vorn_test::fat_image::tableEntry(image, g.fatOffset(copy), g.fat12, k);
}

// The clusters of a chain, read from the first FAT copy.
std::vector<std::uint32_t> chainOf(ByteView image, const Geometry&, std::uint32_t first) {
    return vorn_test::fat_image::chainOf(image, vorn_test::fat_image::layoutOf(image), first);
}

// Byte offsets of the entry slots of a directory (cluster 0: the root), up
// to the first never-used one.
std::vector<std::uint64_t> directorySlots(ByteView image, const Geometry&, std::uint32_t cluster) {
    std::vector<std::uint64_t> slots;
    for (const auto& e : vorn_test::fat_image::directorySlots(image, vorn_test::fat_image::layoutOf(image), cluster))
        slots.push_back(e.offset);
    return slots;
}

bool isLongNameEntry(ByteView image, std::uint64_t slot) { return (image[slot + 11] & 0x3F) == 0x0F; }
bool isLive(ByteView image, std::uint64_t slot) { return image[slot] != 0x00 && image[slot] != 0xE5; }

// "A.TXT" as the 11 bytes of an entry.
std::string entryName(const std::string& component) { return vorn_test::fat_image::paddedName(component); }

std::string driveOf(const std::string& dosPath) { return dosPath.substr(0, 2); }

std::vector<std::string> componentsOf(const std::string& dosPath) {
    std::vector<std::string> parts;
    std::istringstream rest(dosPath.substr(3));  // after "A:/"
    for (std::string part; std::getline(rest, part, '/');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

struct Located {
    std::vector<std::uint64_t> slots;  // the directory holding the entry
    std::size_t index = 0;
    std::uint64_t offset() const { return slots[index]; }
};

// The live short entry that an upper-case DOS path ("A:/DOCS/A.TXT") names.
std::optional<Located> locate(ByteView image, const Geometry& g, const std::string& dosPath) {
    const std::vector<std::string> parts = componentsOf(dosPath);
    std::uint32_t cluster = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        Located found;
        found.slots = directorySlots(image, g, cluster);
        const std::string wanted = entryName(parts[p]);
        bool hit = false;
        for (; found.index < found.slots.size(); ++found.index) {
            const std::uint64_t s = found.slots[found.index];
            if (image[s] == 0x00) break;
            if (!isLive(image, s) || isLongNameEntry(image, s) || (image[s + 11] & 0x08)) continue;
            if (std::equal(wanted.begin(), wanted.end(), image.begin() + static_cast<std::ptrdiff_t>(s))) {
                hit = true;
                break;
            }
        }
        if (!hit) return std::nullopt;
        if (p + 1 == parts.size()) return found;
        cluster = dos::load16(image.data() + found.offset() + 26);
    }
    return std::nullopt;
}

// The long-name entries standing right before a short entry, nearest first.
std::vector<std::uint64_t> longNameSlots(ByteView image, const Located& entry) {
    std::vector<std::uint64_t> slots;
    for (std::size_t i = entry.index; i-- > 0;) {
        const std::uint64_t s = entry.slots[i];
        if (!isLive(image, s) || !isLongNameEntry(image, s)) break;
        slots.push_back(s);
        if (image[s] & 0x40) break;  // the part farthest from the short entry
    }
    return slots;
}

// An image as another with some bytes changed: offset -> the byte there.
using Changes = std::map<std::uint64_t, std::uint8_t>;

// What DOS makes of `before` when it deletes the files `paths` (all on the
// drive of `before`): byte 0 of each entry, and of the long-name entries
// that belong to it, becomes E5h, and the chain is freed in every FAT copy.
// Given as the bytes that change.
Changes deletionChanges(ByteView before, const std::vector<std::string>& paths) {
    Changes changed;
    const Geometry g = geometryOf(before);
    const auto byteAt = [&](std::uint64_t at) {
        const auto c = changed.find(at);
        return c != changed.end() ? c->second : before[at];
    };
    for (const std::string& path : paths) {
        const std::optional<Located> entry = locate(before, g, path);
        if (!entry) {
            ADD_FAILURE() << "the test's own fixture has no " << path;
            continue;
        }
        changed[entry->offset()] = 0xE5;
        for (std::uint64_t s : longNameSlots(before, *entry)) changed[s] = 0xE5;
        const std::uint16_t start = dos::load16(before.data() + entry->offset() + 26);
        for (std::uint32_t copy = 0; copy < g.fatCount; ++copy)
            for (std::uint32_t k : chainOf(before, g, start)) {
                // The entry's two bytes; a 12-bit entry leaves the half
                // byte it shares with its neighbour as it was.
                const std::uint64_t at = g.fatOffset(copy) + vorn_test::fat_image::entryOffset(g.fat12, k);
                std::uint32_t word = byteAt(at) | (byteAt(at + 1) << 8);
                word = !g.fat12 ? 0 : (k & 1) ? word & 0x000F : word & 0xF000;
                changed[at] = static_cast<std::uint8_t>(word & 0xFF);
                changed[at + 1] = static_cast<std::uint8_t>(word >> 8);
            }
    }
    return changed;
}

std::string regionOf(const Geometry& g, std::uint64_t offset) {
    std::ostringstream text;
    if (offset < g.fatOffset(0)) {
        text << "reserved sectors";
    } else if (offset < g.rootOffset) {
        const std::uint64_t fatBytes = std::uint64_t{g.sectorsPerFat} * g.bytesPerSector;
        text << "FAT copy " << (offset - g.fatOffset(0)) / fatBytes + 1 << ", byte "
             << (offset - g.fatOffset(0)) % fatBytes;
    } else if (offset < g.dataOffset) {
        text << "root directory entry " << (offset - g.rootOffset) / 32 << ", byte " << (offset - g.rootOffset) % 32;
    } else {
        text << "cluster " << (offset - g.dataOffset) / g.bytesPerCluster() + 2 << ", byte "
             << (offset - g.dataOffset) % g.bytesPerCluster();
    }
    return text.str();
}

// `actual` must be `before` with `changes` made, byte for byte.
void expectImage(ByteView actual, ByteView before, const Changes& changes, const std::string& what) {
    ASSERT_EQ(actual.size(), before.size()) << what;
    const auto expectedAt = [&](std::uint64_t at) {
        const auto c = changes.find(at);
        return c != changes.end() ? c->second : before[at];
    };
    // The stretches between the changed bytes are compared whole.
    std::optional<std::uint64_t> first;
    const auto same = [&](std::uint64_t from, std::uint64_t to) {
        if (from >= to || std::memcmp(actual.data() + from, before.data() + from, to - from) == 0) return true;
        first =
            static_cast<std::uint64_t>(std::mismatch(actual.begin() + static_cast<std::ptrdiff_t>(from), actual.end(),
                                                     before.begin() + static_cast<std::ptrdiff_t>(from))
                                           .first -
                                       actual.begin());
        return false;
    };
    std::uint64_t at = 0;
    for (const auto& [offset, value] : changes) {
        if (offset >= actual.size() || !same(at, offset)) break;
        if (actual[offset] != value) {
            first = offset;
            break;
        }
        at = offset + 1;
    }
    if (!first) same(at, actual.size());
    if (!first) return;
    const std::uint64_t offset = *first;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) differing += actual[i] != expectedAt(i);
    ADD_FAILURE() << what << ": " << differing << " byte(s) differ from what a DOS deletion leaves; the first at "
                  << offset << " (" << regionOf(geometryOf(before), offset) << ") holds "
                  << static_cast<int>(actual[offset]) << " where " << static_cast<int>(expectedAt(offset))
                  << " belongs";
}

// ---- Running the interpreter ---------------------------------------------------

ProcessResult erase(TestEnvironment& env, const std::string& line, const std::string& input = "") {
    return env.run({vorn_test::programPath("command.com").string(), "/c", line}, input);
}

// Runs the line with `input` on stdin and then hands what the interpreter
// left unread to `cat`, whose copy goes to stderr: the interpreter's stderr
// must be empty, so stderr shows exactly the keys not taken.
ProcessResult eraseThenRest(TestEnvironment& env, const std::string& line, const std::string& input) {
    return env.run({"sh", "-c", "\"$0\" /c \"$1\"; status=$?; cat >&2; exit $status",
                    vorn_test::programPath("command.com").string(), line},
                   input);
}

const std::string allFilesQuestion = "Are you sure (Y/N)?";
std::string fileQuestion(const std::string& name) { return name + ",    Delete (Y/N)?"; }

// The output split into the questions asked, in order, and every other
// line. What the interpreter echoes after a question is not looked at.
struct Said {
    std::vector<std::string> questions;
    std::string messages;
};

Said said(const std::string& out) {
    Said s;
    const std::string perFile = ",    Delete (Y/N)?";
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        const bool complete = end != std::string::npos;
        if (!complete) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.rfind(allFilesQuestion, 0) == 0) {
            s.questions.push_back(allFilesQuestion);
        } else if (const std::size_t q = line.find(perFile); q != std::string::npos) {
            s.questions.push_back(line.substr(0, q + perFile.size()));
        } else {
            s.messages += line + (complete ? "\n" : "");
        }
        at = end + 1;
    }
    return s;
}

// ---- The drives most cases work on ----------------------------------------------

std::string contentFor(const std::string& dosPath, std::size_t size) {
    std::string text;
    while (text.size() < size) text += dosPath + " " + std::to_string(text.size()) + "\r\n";
    text.resize(size);
    return text;
}

// Every file the fixture made (content by path), every directory (the
// roots included) and the images by drive ("A:").
struct Drives {
    std::map<std::string, fs::path> images;
    std::map<std::string, std::string> files;
    std::vector<std::string> directories;
};

void putFile(TestEnvironment& env, Drives& d, const std::string& path, std::size_t size,
             const std::string& flags = "") {
    d.files[path] = contentFor(path, size);
    env.putFile(path, d.files[path]);
    if (!flags.empty()) env.setAttributes(path, flags);
}

void makeDirectory(TestEnvironment& env, Drives& d, const std::string& path) {
    env.makeDirectory(path);
    d.directories.push_back(path);
}

// A: a 1.44 MB FAT12 diskette with two FATs and a volume label; B: a 16 MiB
// FAT16 volume. B.TXT takes three clusters; the root's read-only
// VORNFILE.TAB stands where the eraser keeps its recovery table.
Drives standardDrives(TestEnvironment& env) {
    Drives d;
    d.images["A:"] = env.makeImage("a.img", {"-F", "12", "-n", "VORNDISK"}, 1440);
    d.images["B:"] = env.makeImage("b.img", {"-F", "16"}, 16384);
    env.addDrive('a', d.images["A:"]);
    env.addDrive('b', d.images["B:"]);
    d.directories = {"A:/", "B:/"};

    putFile(env, d, "A:/X.TXT", 300);
    putFile(env, d, "A:/Y.TXT", 40);
    putFile(env, d, "A:/VORNFILE.TAB", 4608, "+r");
    makeDirectory(env, d, "A:/DOCS");
    makeDirectory(env, d, "A:/ARCHIVES");
    makeDirectory(env, d, "A:/EMPTY");
    putFile(env, d, "A:/ARCHIVES/OLD.TXT", 20);
    putFile(env, d, "A:/DOCS/A.TXT", 100);
    putFile(env, d, "A:/DOCS/B.TXT", 1500);
    putFile(env, d, "A:/DOCS/AB.TXT", 10);
    putFile(env, d, "A:/DOCS/C.DOC", 700);
    putFile(env, d, "A:/DOCS/NOEXT", 5);
    putFile(env, d, "A:/DOCS/RO.TXT", 30, "+r");
    putFile(env, d, "A:/DOCS/HID.TXT", 30, "+h");
    putFile(env, d, "A:/DOCS/SYS.TXT", 30, "+s");
    putFile(env, d, "A:/DOCS/LONGNAME.TXT", 60);
    putFile(env, d, "A:/DOCS/FILE.TEX", 70);
    makeDirectory(env, d, "A:/DOCS/OLD.TXT");
    putFile(env, d, "A:/DOCS/OLD.TXT/IN.TXT", 80);
    makeDirectory(env, d, "A:/DOCS/SUB");
    putFile(env, d, "A:/DOCS/SUB/S1.TXT", 90);
    putFile(env, d, "A:/DOCS/SUB/S2.DAT", 1100);

    putFile(env, d, "B:/Z.TXT", 5000);
    makeDirectory(env, d, "B:/D");
    putFile(env, d, "B:/D/Z.TXT", 3000);
    putFile(env, d, "B:/D/W.TXT", 10);
    return d;
}

std::string lastComponent(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 2 ? path.substr(0, 3) : path.substr(0, slash);
}

// What mdir lists in each directory of `d`.
std::map<std::string, std::vector<std::string>> listings(TestEnvironment& env, const Drives& d) {
    std::map<std::string, std::vector<std::string>> all;
    for (const auto& [drive, image] : d.images) all.merge(env.listTree(drive[0]));
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& directory : d.directories) {
        const auto found = all.find(directory);
        if (found == all.end()) {
            ADD_FAILURE() << "mdir lists no directory " << directory;
            continue;
        }
        out[directory] = found->second;
    }
    return out;
}

struct Snapshot {
    std::map<std::string, ImageBytes> images;
    std::map<std::string, std::vector<std::string>> listings;
};

Snapshot snapshot(TestEnvironment& env, const Drives& d) {
    Snapshot s;
    for (const auto& [drive, image] : d.images) {
        const ProcessResult check = vorn_test::fsck(image);
        EXPECT_EQ(check.exitCode, 0) << "the fixture's own image is not clean: " << check.out << check.err;
        s.images[drive] = ImageBytes::read(image);
    }
    s.listings = listings(env, d);
    return s;
}

// After a run: every image passes fsck.fat and holds exactly what deleting
// `deleted` leaves; every directory lists what it held less the deleted
// names; every other file reads back whole.
void expectOnlyDeleted(TestEnvironment& env, const Drives& d, const Snapshot& before,
                       const std::vector<std::string>& deleted) {
    for (const auto& [drive, image] : d.images) {
        const ProcessResult check = vorn_test::fsck(image);
        EXPECT_EQ(check.exitCode, 0) << drive << " after the erase:\n" << check.out << check.err;
        std::vector<std::string> onDrive;
        for (const std::string& path : deleted)
            if (driveOf(path) == drive) onDrive.push_back(path);
        const ImageBytes& old = before.images.at(drive);
        expectImage(ImageBytes::read(image), old, deletionChanges(old, onDrive), drive);
    }
    const std::map<std::string, std::vector<std::string>> now = listings(env, d);
    for (const std::string& directory : d.directories) {
        std::vector<std::string> expected = before.listings.at(directory);
        for (const std::string& path : deleted)
            if (parentOf(path) == directory) std::erase(expected, lastComponent(path));
        if (const auto listed = now.find(directory); listed != now.end()) {
            EXPECT_EQ(listed->second, expected) << directory;
        }
    }
    std::vector<std::string> kept;
    for (const auto& [path, content] : d.files)
        if (std::find(deleted.begin(), deleted.end(), path) == deleted.end()) kept.push_back(path);
    const std::map<std::string, std::string> read = env.readFiles(kept);
    for (const std::string& path : kept) {
        const auto found = read.find(path);
        ASSERT_TRUE(found != read.end()) << path;
        EXPECT_EQ(found->second, d.files.at(path)) << path;
    }
}

// ---- The drives most cases start from ------------------------------------------

// The standard drives and their snapshot, as many cases start from them:
// built once (tests/support/world_cache.h), each case then gets copies of
// the images in its own environment.
struct StandardDrives {
    Drives drives;
    Snapshot before;
};

std::shared_ptr<const vorn_test::WorldBytes> standardDrivesBytes() {
    return vorn_test::cachedWorld("erase-command-standard-drives", []() -> std::optional<vorn_test::WorldBlobs> {
        TestEnvironment env;
        const Drives d = standardDrives(env);
        const Snapshot s = snapshot(env, d);
        if (::testing::Test::HasFailure()) return std::nullopt;
        vorn_test::WorldBlobs out;
        for (const auto& [drive, bytes] : s.images) out["image:" + drive] = bytes.copy();
        for (const auto& [path, content] : d.files) out["file:" + path] = Bytes(content.begin(), content.end());
        for (const auto& [directory, names] : s.listings) {
            std::string lines;
            for (const std::string& name : names) lines += name + "\n";
            out["listing:" + directory] = Bytes(lines.begin(), lines.end());
        }
        return out;
    });
}

// Puts the standard drives into `env` (A: a.img, B: b.img).
StandardDrives placeStandardDrives(TestEnvironment& env, const vorn_test::WorldBytes& blobs) {
    StandardDrives w;
    for (const auto& [name, bytes] : blobs) {
        const std::size_t colon = name.find(':');
        const std::string kind = name.substr(0, colon), what = name.substr(colon + 1);
        if (kind == "image") {
            const fs::path image = env.path(what == "A:" ? "a.img" : "b.img");
            vorn_test::writeImageCopy(image, bytes);
            env.addDrive(static_cast<char>(what[0] - 'A' + 'a'), image);
            w.drives.images[what] = image;
            w.before.images[what] = bytes;
        } else if (kind == "file") {
            w.drives.files[what] = std::string(bytes.begin(), bytes.end());
        } else if (kind == "listing") {
            w.drives.directories.push_back(what);
            std::vector<std::string>& names = w.before.listings[what];
            std::istringstream lines(std::string(bytes.begin(), bytes.end()));
            for (std::string line; std::getline(lines, line);) names.push_back(line);
        }
    }
    return w;
}

// ---- The behaviour of ERASE, case by case ----------------------------------------

struct EraseCase {
    std::string name;
    std::string currentDirectory;  // the MCWD line; empty: A: and its root
    std::string line;
    std::string input;                   // the keys on stdin
    std::vector<std::string> questions;  // asked, in order
    std::string messages;                // everything else printed
    int exitCode;
    std::vector<std::string> deleted;
    // What standard error begins with, on a line of its own, before the
    // keys left over ("" for nothing): the advice beside a message.
    std::string advice = "";
};

void PrintTo(const EraseCase& c, std::ostream* out) { *out << c.line; }

const std::string allFiles = "All files in directory will be deleted!\n";
const std::string accessDenied = "Access denied\n";
const std::string fileNotFound = "File not found\n";
const std::string pathNotFound = "Path not found\n";
const std::string fileNeeded =
    "command.com: name the files to erase, such as 'A:\\DOCS\\*.TXT'. Try 'command.com --help' for more "
    "information.\n";
// The start of the advice for a letter no configuration describes.
std::string noDrive(char letter) {
    return std::string("command.com: no mtools configuration file describes drive ") +
           static_cast<char>(letter - 'a' + 'A') + ": (read: ";
}
const std::string invalidDrive = "Invalid drive specification\n";
const std::string badCommand = "Bad command or file name\n";

// The plain files of A:\DOCS, in directory order, and of A:\ (read-only
// RO.TXT and VORNFILE.TAB are only ever refused).
const std::vector<std::string> docsFiles = {"A:/DOCS/A.TXT", "A:/DOCS/B.TXT",        "A:/DOCS/AB.TXT",  "A:/DOCS/C.DOC",
                                            "A:/DOCS/NOEXT", "A:/DOCS/LONGNAME.TXT", "A:/DOCS/FILE.TEX"};
const std::vector<std::string> rootFiles = {"A:/X.TXT", "A:/Y.TXT"};
const std::vector<std::string> subFiles = {"A:/DOCS/SUB/S1.TXT", "A:/DOCS/SUB/S2.DAT"};
const std::vector<std::string> none = {};

std::vector<EraseCase> eraseCases() {
    const std::string sure = allFilesQuestion;
    auto ask = fileQuestion;
    // clang-format off
    return {
        // The command word.
        {"EraseDeletesOneFile", "", "erase A:\\DOCS\\A.TXT", "", {}, "", 0, {"A:/DOCS/A.TXT"}},
        {"DelUpperCase", "", "DEL A:\\DOCS\\A.TXT", "", {}, "", 0, {"A:/DOCS/A.TXT"}},
        {"EraseMixedCaseWithLowerCasePath", "", "Erase a:\\docs\\c.doc", "", {}, "", 0, {"A:/DOCS/C.DOC"}},
        {"DelMixedCase", "", "dEl A:\\DOCS\\NOEXT", "", {}, "", 0, {"A:/DOCS/NOEXT"}},
        {"OtherCommandRefused", "", "copy A:\\X.TXT A:\\Y.TXT", "", {}, badCommand, 1, none},
        {"LongerWordRefused", "", "erasex A:\\X.TXT", "", {}, badCommand, 1, none},
        {"WordStartingWithDelRefused", "", "deltree A:\\DOCS", "", {}, badCommand, 1, none},
        {"SwitchRightAfterWord", "", "del/p A:\\DOCS\\B.TXT", "y", {ask("B.TXT")}, "", 0, {"A:/DOCS/B.TXT"}},
        {"BlanksAroundAsTheEraserSendsThem", "", "  erase A:\\DOCS\\A.TXT  ", "", {}, "", 0, {"A:/DOCS/A.TXT"}},

        // Names with ? and *.
        {"QuestionMarkIsOneCharacter", "", "erase A:\\DOCS\\?.TXT", "", {}, "", 0, {"A:/DOCS/A.TXT", "A:/DOCS/B.TXT"}},
        {"QuestionMarkMatchesBlank", "", "erase A:\\DOCS\\A?.TXT", "", {}, "", 0, {"A:/DOCS/A.TXT", "A:/DOCS/AB.TXT"}},
        {"StarTakesRestOfName", "", "erase A:\\DOCS\\A*.TXT", "", {}, "", 0, {"A:/DOCS/A.TXT", "A:/DOCS/AB.TXT"}},
        {"LettersAfterStarIgnored", "", "erase A:\\DOCS\\*Q.DOC", "", {}, "", 0, {"A:/DOCS/C.DOC"}},
        {"StarAloneHasBlankExtension", "", "erase A:\\DOCS\\*", "", {}, "", 0, {"A:/DOCS/NOEXT"}},
        {"StarDotHasBlankExtension", "", "erase A:\\DOCS\\*.", "", {}, "", 0, {"A:/DOCS/NOEXT"}},
        {"QuestionMarkInExtension", "", "erase A:\\DOCS\\C.D?C", "", {}, "", 0, {"A:/DOCS/C.DOC"}},
        {"StarInExtension", "", "erase A:\\DOCS\\FILE.*", "", {}, "", 0, {"A:/DOCS/FILE.TEX"}},
        {"WildcardNeverTakesDirectory", "", "erase A:\\DOCS\\OLD.*", "", {}, fileNotFound, 1, none},
        {"NoMatch", "", "erase A:\\DOCS\\*.BAK", "", {}, fileNotFound, 1, none},
        // Names that are no 8.3 pattern as typed, wildcards counted: nothing
        // deleted, nothing asked.
        {"StarNameTooLong", "", "erase A:\\DOCS\\*XXXXXXXXX.TXT", "y", {}, fileNotFound, 1, none},
        {"StarExtensionTooLong", "", "erase A:\\DOCS\\*.TXT*", "y", {}, fileNotFound, 1, none},
        {"ExtensionStarTooLong", "", "erase A:\\DOCS\\*.T*XXXXX", "y", {}, fileNotFound, 1, none},
        {"StarDotStarTooLong", "", "erase A:\\DOCS\\*.*XXXX", "y", {}, fileNotFound, 1, none},
        {"DotAfterWildcards", "", "erase A:\\DOCS\\*.*.", "y", {}, fileNotFound, 1, none},
        {"ForbiddenBehindStar", "", "erase A:\\DOCS\\A*+.TXT", "y", {}, fileNotFound, 1, none},

        // Attributes.
        {"ReadOnlyRefused", "", "erase A:\\DOCS\\RO.TXT", "", {}, accessDenied, 1, none},
        {"ReadOnlySkippedByWildcard", "", "erase A:\\DOCS\\*.TXT", "", {}, "", 0,
         {"A:/DOCS/A.TXT", "A:/DOCS/B.TXT", "A:/DOCS/AB.TXT", "A:/DOCS/LONGNAME.TXT"}},
        {"HiddenNeverDeleted", "", "erase A:\\DOCS\\HID.TXT", "", {}, fileNotFound, 1, none},
        {"SystemNeverDeleted", "", "erase A:\\DOCS\\SYS.TXT", "", {}, fileNotFound, 1, none},
        {"HiddenNotFoundByWildcard", "", "erase A:\\DOCS\\H*.*", "", {}, fileNotFound, 1, none},
        {"VolumeLabelNeverDeleted", "", "erase A:\\VORNDISK", "", {}, fileNotFound, 1, none},
        {"RootKeepsLabelTableAndDirectories", "", "erase A:\\*.*", "yn", {sure}, allFiles, 0, rootFiles},

        // Every file of a directory.
        {"AllFilesYes", "", "erase A:\\DOCS\\*.*", "y", {sure}, allFiles, 0, docsFiles},
        {"AllFilesUpperCaseYes", "", "del A:\\DOCS\\*.*", "Y", {sure}, allFiles, 0, docsFiles},
        {"AllFilesNo", "", "erase A:\\DOCS\\*.*", "ny", {sure}, allFiles, 0, none},
        {"AllFilesUpperCaseNo", "", "erase A:\\DOCS\\*.*", "N", {sure}, allFiles, 0, none},
        {"AllFilesOtherKeysAskAgain", "", "erase A:\\DOCS\\*.*", "x\nyn", {sure, sure, sure},
         allFiles, 0, docsFiles},
        {"AllFilesOtherKeyThenNo", "", "erase A:\\DOCS\\*.*", "?n", {sure, sure}, allFiles, 0, none},
        {"AllFilesEndOfInputIsNo", "", "erase A:\\DOCS\\*.*", "", {sure}, allFiles, 0, none},
        {"AllFilesCtrlCEnds", "", "erase A:\\DOCS\\*.*", "\x03y", {sure}, allFiles, 0, none},
        {"AllFilesQuestionMarks", "", "erase A:\\DOCS\\????????.???", "n", {sure}, allFiles, 0, none},
        {"DirectoryName", "", "erase A:\\DOCS\\SUB", "y", {sure}, allFiles, 0, subFiles},
        {"DirectoryNameWithExtension", "", "erase A:\\DOCS\\OLD.TXT", "y", {sure}, allFiles, 0,
         {"A:/DOCS/OLD.TXT/IN.TXT"}},
        {"TrailingBackslash", "", "erase A:\\DOCS\\SUB\\", "y", {sure}, allFiles, 0, subFiles},
        {"DirectoryNameNo", "", "erase A:\\DOCS\\SUB", "n", {sure}, allFiles, 0, none},
        {"Dot", "A:/DOCS/SUB", "erase .", "y", {sure}, allFiles, 0, subFiles},
        {"DotDot", "A:/DOCS/SUB", "erase ..", "yx", {sure}, allFiles, 0, docsFiles},
        {"DotDotToRoot", "A:/DOCS", "erase ..", "y", {sure}, allFiles, 0, rootFiles},
        {"BareDrive", "A:/DOCS/SUB", "erase A:", "y", {sure}, allFiles, 0, subFiles},
        {"BareDriveAtRoot", "", "erase a:", "n", {sure}, allFiles, 0, none},
        {"Backslash", "A:/DOCS", "erase \\", "y", {sure}, allFiles, 0, rootFiles},
        {"EmptyDirectory", "", "erase A:\\EMPTY", "y", {sure}, allFiles + fileNotFound, 1, none},

        // /P.
        {"PromptEachFile", "", "erase /P A:\\DOCS\\*.TXT", "ynxny",
         {ask("A.TXT"), ask("B.TXT"), ask("AB.TXT"), ask("AB.TXT"), ask("LONGNAME.TXT")}, "", 0,
         {"A:/DOCS/A.TXT", "A:/DOCS/LONGNAME.TXT"}},
        {"PromptCtrlCStops", "", "erase /P A:\\DOCS\\*.TXT", "y\x03y",
         {ask("A.TXT"), ask("B.TXT")}, "", 0, {"A:/DOCS/A.TXT"}},
        {"PromptEndOfInputStops", "", "erase /p A:\\DOCS\\*.TXT", "yn",
         {ask("A.TXT"), ask("B.TXT"), ask("AB.TXT")}, "", 0, {"A:/DOCS/A.TXT"}},
        {"PromptReadOnlyStillRefused", "", "erase A:\\DOCS\\RO.TXT /p", "y", {ask("RO.TXT")}, accessDenied, 1, none},
        {"PromptReplacesAllFilesQuestion", "", "erase A:\\DOCS\\*.* /P", "nnnYnnyq",
         {ask("A.TXT"), ask("B.TXT"), ask("AB.TXT"), ask("C.DOC"), ask("NOEXT"), ask("LONGNAME.TXT"),
          ask("FILE.TEX")},
         "", 0, {"A:/DOCS/C.DOC", "A:/DOCS/FILE.TEX"}},
        {"PromptSwitchGluedToName", "", "erase A:\\DOCS\\B.TXT/p", "y", {ask("B.TXT")}, "", 0, {"A:/DOCS/B.TXT"}},
        {"PromptInDirectoryNamed", "", "erase /P A:\\DOCS\\SUB", "ny", {ask("S1.TXT"), ask("S2.DAT")}, "", 0,
         {"A:/DOCS/SUB/S2.DAT"}},

        // Messages.
        {"NoParameter", "", "erase", "", {}, "Required parameter missing\n", 1, none, fileNeeded},
        {"OnlySwitch", "", "del /p", "", {}, "Required parameter missing\n", 1, none, fileNeeded},
        {"TooManyParameters", "", "erase A:\\DOCS\\A.TXT A:\\DOCS\\B.TXT", "", {},
         "Too many parameters - A:\\DOCS\\B.TXT\n", 1, none},
        {"CommaSeparatesParameters", "", "erase A:\\DOCS\\A.TXT,B.TXT", "", {}, "Too many parameters - B.TXT\n", 1,
         none},
        {"InvalidSwitchAfter", "", "erase A:\\DOCS\\A.TXT /Q", "", {}, "Invalid switch - /Q\n", 1, none},
        {"InvalidSwitchBefore", "", "erase /X A:\\DOCS\\A.TXT", "", {}, "Invalid switch - /X\n", 1, none},
        {"SlashIsNoSeparator", "", "erase A:/DOCS/A.TXT", "", {}, "Invalid switch - /DOCS\n", 1, none,
         "command.com: DOS paths take \\ between their parts, as / begins a switch: write 'A:\\DOCS\\A.TXT', in "
         "single quotes for the shell.\n"},
        {"UnknownDrive", "", "erase Q:\\X.TXT", "", {}, invalidDrive, 1, none, noDrive('q')},
        {"UnknownBareDrive", "", "erase q:", "y", {}, invalidDrive, 1, none, noDrive('q')},
        {"DigitIsNoDrive", "", "erase 1:X.TXT", "", {}, invalidDrive, 1, none,
         "command.com: 1: is no drive: drives are the letters A: to Z:.\n"},
        {"MissingDirectory", "", "erase A:\\NODIR\\X.TXT", "", {}, pathNotFound, 1, none},
        {"MissingDirectoryNotAsked", "", "erase A:\\NODIR\\*.*", "y", {}, pathNotFound, 1, none},
        {"FileIsNoDirectory", "", "erase A:\\X.TXT\\Y.TXT", "", {}, pathNotFound, 1, none},
        {"NoSuchFile", "", "erase A:\\DOCS\\NONE.TXT", "", {}, fileNotFound, 1, none},

        // Names too long for 8.3 are never cut down to a name that exists.
        {"NameTooLong", "", "erase A:\\DOCS\\LONGNAMEX.TXT", "", {}, fileNotFound, 1, none},
        {"ExtensionTooLong", "", "erase A:\\DOCS\\FILE.TEXT", "", {}, fileNotFound, 1, none},
        {"WildcardNameTooLong", "", "erase A:\\DOCS\\LONGNAMEX*.TXT", "", {}, fileNotFound, 1, none},
        {"DirectoryNameTooLong", "", "erase A:\\ARCHIVESX\\OLD.TXT", "", {}, pathNotFound, 1, none},

        // Paths as at the prompt.
        {"CurrentDirectory", "A:/DOCS", "erase A.TXT", "", {}, "", 0, {"A:/DOCS/A.TXT"}},
        {"CurrentDirectoryLowerCase", "a:/docs", "erase b.txt", "", {}, "", 0, {"A:/DOCS/B.TXT"}},
        {"DriveRelative", "A:/DOCS", "erase A:B.TXT", "", {}, "", 0, {"A:/DOCS/B.TXT"}},
        {"Parent", "A:/DOCS", "erase ..\\X.TXT", "", {}, "", 0, {"A:/X.TXT"}},
        {"FromRoot", "A:/DOCS", "erase \\Y.TXT", "", {}, "", 0, {"A:/Y.TXT"}},
        {"Subdirectory", "A:/DOCS", "erase SUB\\S1.TXT", "", {}, "", 0, {"A:/DOCS/SUB/S1.TXT"}},
        {"DotsInsidePath", "", "erase A:\\DOCS\\.\\SUB\\..\\C.DOC", "", {}, "", 0, {"A:/DOCS/C.DOC"}},
        {"AboveRoot", "A:/DOCS", "erase ..\\..\\X.TXT", "", {}, pathNotFound, 1, none},
        {"DotDotAtRoot", "", "erase ..", "y", {}, pathNotFound, 1, none},
        {"ParentOfRoot", "", "erase A:\\..\\X.TXT", "", {}, pathNotFound, 1, none},
        {"MissingCurrentDirectory", "A:/GONE", "erase X.TXT", "", {}, pathNotFound, 1, none},
        {"OtherDrive", "A:/DOCS", "erase B:Z.TXT", "", {}, "", 0, {"B:/Z.TXT"}},
        {"OtherDriveDirectory", "", "erase B:\\D\\*.TXT", "", {}, "", 0, {"B:/D/Z.TXT", "B:/D/W.TXT"}},
        {"CurrentDriveB", "B:/D", "erase Z.TXT", "", {}, "", 0, {"B:/D/Z.TXT"}},
        {"CurrentDriveBAllFiles", "B:/D", "erase .", "y", {sure}, allFiles, 0, {"B:/D/Z.TXT", "B:/D/W.TXT"}},
        {"FromDriveBToRootOfA", "B:/D", "erase A:X.TXT", "", {}, "", 0, {"A:/X.TXT"}},
    };
    // clang-format on
}

class EraseCommandCases : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseCommandCases, DeletesAsAtTheDosPrompt) {
    const EraseCase& c = GetParam();
    const std::shared_ptr<const vorn_test::WorldBytes> bytes = standardDrivesBytes();
    ASSERT_TRUE(bytes) << "the drives could not be built";
    TestEnvironment env;
    const auto [drives, before] = placeStandardDrives(env, *bytes);
    env.setCurrentDirectory(c.currentDirectory);

    const ProcessResult result = eraseThenRest(env, c.line, c.input);

    const Said s = said(result.out);
    EXPECT_EQ(s.questions, c.questions) << result.out;
    EXPECT_EQ(s.messages, c.messages) << result.out;
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    // One key per question, and not one more, after the advice.
    const std::string keysLeft = c.input.substr(std::min(c.input.size(), c.questions.size()));
    if (c.advice.empty()) {
        EXPECT_EQ(result.err, keysLeft);
    } else {
        const std::size_t lineEnd = std::min(result.err.find('\n'), result.err.size());
        EXPECT_EQ(result.err.substr(0, c.advice.size()), c.advice) << result.err;
        EXPECT_EQ(result.err.substr(lineEnd + 1), keysLeft) << result.err;
    }
    expectOnlyDeleted(env, drives, before, c.deleted);
}

INSTANTIATE_TEST_SUITE_P(Erase, EraseCommandCases, ::testing::ValuesIn(eraseCases()),
                         [](const ::testing::TestParamInfo<EraseCase>& test) { return test.param.name; });

// ---- Geometries --------------------------------------------------------------

struct GeometryCase {
    std::string name;
    std::vector<std::string> mkfsOptions;
    std::uint64_t sizeKiB;
    bool fat12;
    std::uint32_t bytesPerSector;
    std::uint32_t fatCount;
};

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class EraseGeometries : public ::testing::TestWithParam<GeometryCase> {};

// The erase on a filled image, on every kind of volume: exactly the
// matching plain files go; each deleted entry keeps its start cluster and
// size while its chain is zero in every FAT copy, including a chain whose
// entries cross from one FAT sector into the next.
TEST_P(EraseGeometries, DeletesMatchingPlainFilesAndTheirChainsOnly) {
    const GeometryCase& c = GetParam();
    TestEnvironment env;
    Drives d;
    d.images["A:"] = env.makeImage("a.img", c.mkfsOptions, c.sizeKiB);
    env.addDrive('a', d.images["A:"]);
    const Geometry g = geometryOf(vorn_test::readBytes(d.images["A:"]));
    ASSERT_EQ(g.fat12, c.fat12);
    ASSERT_EQ(g.bytesPerSector, c.bytesPerSector);
    ASSERT_EQ(g.fatCount, c.fatCount);
    d.directories = {"A:/"};

    putFile(env, d, "A:/ROOT.TXT", 10);
    makeDirectory(env, d, "A:/DOCS");
    putFile(env, d, "A:/DOCS/A.TXT", 1);
    // Long enough to run from the first FAT sector into the second.
    putFile(env, d, "A:/DOCS/BIG.TXT", (g.firstClusterOfSecondFatSector() + 2) * std::size_t{g.bytesPerCluster()} + 77);
    putFile(env, d, "A:/DOCS/C.DOC", 2 * g.bytesPerCluster());
    putFile(env, d, "A:/DOCS/RO.TXT", 3, "+r");
    putFile(env, d, "A:/DOCS/HID.TXT", 3, "+h");
    putFile(env, d, "A:/DOCS/SYS.TXT", 3, "+s");
    makeDirectory(env, d, "A:/DOCS/OLD.TXT");
    putFile(env, d, "A:/DOCS/OLD.TXT/IN.TXT", 4);
    putFile(env, d, "A:/DOCS/EMPTY.TXT", 0);
    // Enough entries that, with small clusters, the directory spans several.
    std::vector<std::string> deleted = {"A:/DOCS/A.TXT", "A:/DOCS/BIG.TXT", "A:/DOCS/EMPTY.TXT"};
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "A:/DOCS/F" + std::to_string(100 + i) + (i % 2 ? ".TXT" : ".DAT");
        putFile(env, d, name, std::size_t{g.bytesPerCluster()} * (i % 3) + 9);
        if (i % 2) deleted.push_back(name);
    }
    putFile(env, d, "A:/DOCS/LAST.DAT", 5);
    const Snapshot before = snapshot(env, d);
    const ImageBytes& old = before.images.at("A:");

    // The wildcard passes over RO.TXT without a word.
    const ProcessResult result = erase(env, "erase A:\\DOCS\\*.TXT");

    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    expectOnlyDeleted(env, d, before, deleted);

    const Bytes now = vorn_test::readBytes(d.images["A:"]);
    for (const std::string& path : deleted) {
        const std::optional<Located> entry = locate(old, g, path);
        ASSERT_TRUE(entry) << path;
        const std::uint64_t at = entry->offset();
        EXPECT_EQ(now[at], 0xE5) << path;
        EXPECT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>(at + 1),
                               now.begin() + static_cast<std::ptrdiff_t>(at + 32),
                               old.begin() + static_cast<std::ptrdiff_t>(at + 1)))
            << path << ": the deleted entry must keep everything but its first byte";
        const std::uint16_t start = dos::load16(now.data() + at + 26);
        const std::uint32_t size = dos::load32(now.data() + at + 28);
        EXPECT_EQ(size, d.files[path].size()) << path;
        const std::vector<std::uint32_t> chain = chainOf(old, g, start);
        EXPECT_EQ(chain.size(), (std::size_t{size} + g.bytesPerCluster() - 1) / g.bytesPerCluster()) << path;
        for (std::uint32_t copy = 0; copy < g.fatCount; ++copy)
            for (std::uint32_t k : chain) EXPECT_EQ(fatEntry(now, g, copy, k), 0) << path << " cluster " << k;
    }
    const std::vector<std::uint32_t> bigChain =
        chainOf(old, g, dos::load16(old.data() + locate(old, g, "A:/DOCS/BIG.TXT")->offset() + 26));
    EXPECT_GT(bigChain.back(), g.firstClusterOfSecondFatSector()) << "the fixture's chain stays in one FAT sector";

    // A wildcard that meets nothing but a read-only file is refused aloud.
    const ProcessResult onlyReadOnly = erase(env, "erase A:\\DOCS\\R?.*");
    EXPECT_EQ(onlyReadOnly.out, accessDenied);
    EXPECT_EQ(onlyReadOnly.exitCode, 1);
    EXPECT_EQ(vorn_test::readBytes(d.images["A:"]), now);
}

INSTANTIATE_TEST_SUITE_P(
    Erase, EraseGeometries,
    ::testing::Values(
        GeometryCase{"Fat12Diskette", {"-F", "12"}, 1440, true, 512, 2},
        GeometryCase{"Fat12TwoKiBSectors", {"-F", "12", "-S", "2048", "-s", "1", "-r", "256"}, 4096, true, 2048, 2},
        GeometryCase{"Fat12OneFatFourSectorClusters", {"-F", "12", "-f", "1", "-s", "4"}, 1440, true, 512, 1},
        GeometryCase{"Fat16", {"-F", "16"}, 16384, false, 512, 2},
        GeometryCase{"Fat16FourKiBSectors", {"-F", "16", "-S", "4096", "-s", "1", "-r", "256"}, 32768, false, 4096, 2}),
    [](const ::testing::TestParamInfo<GeometryCase>& test) { return test.param.name; });

// ---- Long names ----------------------------------------------------------------

// Copies a file with long names switched on, as Windows would have written it.
void putLongNamed(TestEnvironment& env, const std::string& dosPath, const std::string& content) {
    const fs::path local = env.path("long-name.tmp");
    std::ofstream(local, std::ios::binary) << content;
    const ProcessResult copied = env.run({"mcopy", "-o", local.string(), dosPath}, "", {"-MTOOLS_NO_VFAT"});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    fs::remove(local);
}

std::string shortNameStartingWith(TestEnvironment& env, const std::string& directory, const std::string& prefix) {
    for (const std::string& name : env.list(directory))
        if (name.rfind(prefix, 0) == 0) return name;
    ADD_FAILURE() << "no entry " << prefix << "... in " << directory;
    return prefix;
}

std::string longNameListing(TestEnvironment& env, const std::string& directory) {
    return env.run({"mdir", "-a", directory}, "", {"-MTOOLS_NO_VFAT"}).out;
}

// Long-name entries go with their short entry, also where they straddle a
// sector of the root or a cluster of a subdirectory; the entries of other
// files stay.
TEST(EraseLongNames, MarksTheLongNameEntriesOfEachDeletedFile) {
    TestEnvironment env;
    Drives d;
    d.images["A:"] = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('a', d.images["A:"]);
    d.directories = {"A:/"};
    const Geometry g = geometryOf(vorn_test::readBytes(d.images["A:"]));
    ASSERT_EQ(g.bytesPerCluster(), g.bytesPerSector);
    const std::uint32_t entriesPerSector = g.bytesPerSector / 32;

    // Root: entries 0 .. n-3, then two long-name entries and the short one
    // across the end of the first root sector.
    for (std::uint32_t i = 0; i + 2 < entriesPerSector; ++i)
        putFile(env, d, "A:/R" + std::to_string(10 + i) + ".TXT", 20);
    putLongNamed(env, "A:/Long File Name.txt", "first long");
    // DOCS: ".", "..", files up to the end of its first cluster but two, then
    // one whose two long-name entries end the cluster, then one with one.
    makeDirectory(env, d, "A:/DOCS");
    for (std::uint32_t i = 0; i + 4 < entriesPerSector; ++i)
        putFile(env, d, "A:/DOCS/D" + std::to_string(10 + i) + ".TXT", 20);
    putLongNamed(env, "A:/DOCS/Another Long One.doc", "second long");
    putLongNamed(env, "A:/DOCS/Mixed.Txt", "third long");
    putFile(env, d, "A:/DOCS/PLAIN.TXT", 20);

    const std::string rootLong = "A:/" + shortNameStartingWith(env, "A:/", "LONGFI");
    const std::string docsLong = "A:/DOCS/" + shortNameStartingWith(env, "A:/DOCS", "ANOTHE");
    d.files[rootLong] = "first long";
    d.files[docsLong] = "second long";
    d.files["A:/DOCS/MIXED.TXT"] = "third long";
    {
        // The fixture is what the test means it to be: long names of 2, 2 and
        // 1 entries, the first two across a sector or cluster boundary.
        const Bytes image = vorn_test::readBytes(d.images["A:"]);
        const std::optional<Located> root = locate(image, g, rootLong);
        const std::optional<Located> docs = locate(image, g, docsLong);
        const std::optional<Located> mixed = locate(image, g, "A:/DOCS/MIXED.TXT");
        ASSERT_TRUE(root && docs && mixed);
        ASSERT_EQ(longNameSlots(image, *root).size(), 2u);
        ASSERT_EQ(longNameSlots(image, *docs).size(), 2u);
        ASSERT_EQ(longNameSlots(image, *mixed).size(), 1u);
        ASSERT_EQ(root->index / entriesPerSector, 1u);
        ASSERT_EQ((root->index - 2) / entriesPerSector, 0u);
        ASSERT_EQ(docs->index / entriesPerSector, 1u);
        ASSERT_EQ((docs->index - 2) / entriesPerSector, 0u);
    }
    const std::string rootCommand = "erase A:\\" + lastComponent(rootLong);

    const Snapshot first = snapshot(env, d);
    ProcessResult result = erase(env, rootCommand);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitCode, 0);
    expectOnlyDeleted(env, d, first, {rootLong});
    EXPECT_EQ(longNameListing(env, "A:/").find("Long File Name"), std::string::npos);
    d.files.erase(rootLong);

    const Snapshot second = snapshot(env, d);
    result = erase(env, "erase A:\\DOCS\\*.*", "y");
    EXPECT_EQ(said(result.out).messages, allFiles);
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> docsDeleted = {docsLong, "A:/DOCS/MIXED.TXT", "A:/DOCS/PLAIN.TXT"};
    for (std::uint32_t i = 0; i + 4 < entriesPerSector; ++i)
        docsDeleted.push_back("A:/DOCS/D" + std::to_string(10 + i) + ".TXT");
    expectOnlyDeleted(env, d, second, docsDeleted);
    const std::string listing = longNameListing(env, "A:/DOCS");
    EXPECT_EQ(listing.find("Another Long One"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Mixed"), std::string::npos) << listing;
}

// ---- Names a search cannot give back whole ---------------------------------------

// Gives the entry at `dosPath` the 11 name bytes `name11`, as a writer other
// than mtools may leave them: a blank inside the name, lower-case letters.
void renameEntry(const fs::path& image, const std::string& dosPath, const std::string& name11) {
    Bytes bytes = vorn_test::readBytes(image);
    const std::optional<Located> entry = locate(bytes, geometryOf(bytes), dosPath);
    ASSERT_TRUE(entry) << dosPath;
    std::copy(name11.begin(), name11.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entry->offset()));
    vorn_test::writeBytes(image, bytes);
}

// A:\DOCS holds A.TXT, "A B.TXT", "HID X.TXT" and "low.TXT" (plain) beside
// the hidden HID.TXT and LOW.TXT. The odd names come back from a search as
// A.TXT, HID.TXT and LOW.TXT: names of other files, two of them hidden.
// Those entries are left alone; a pattern they match never deletes
// anything it does not cover, nor a hidden file, nor one file twice.
std::vector<EraseCase> oddNameCases() {
    // clang-format off
    return {
        {"BlankInsideNeverMeansTheShorterName", "", "erase A:\\DOCS\\A?B.TXT", "", {}, fileNotFound, 1, none},
        {"BlankInsideNeverMeansAHiddenFile", "", "erase A:\\DOCS\\HID?X.TXT", "", {}, fileNotFound, 1, none},
        {"LowerCaseNeverMeansAHiddenFile", "", "erase A:\\DOCS\\???.TXT", "", {}, "", 0, {"A:/DOCS/A.TXT"}},
        {"AllFilesTakeOnlyWhatTheyName", "", "erase A:\\DOCS\\*.*", "y", {allFilesQuestion}, allFiles, 0,
         {"A:/DOCS/A.TXT"}},
        {"PromptAsksOnceForEachFile", "", "erase /p A:\\DOCS\\*.*", "yyyy", {fileQuestion("A.TXT")}, "", 0,
         {"A:/DOCS/A.TXT"}},
    };
    // clang-format on
}

class EraseOddNames : public ::testing::TestWithParam<EraseCase> {};

// The files of A:\DOCS that keep their names: path, size, attributes.
struct KeptFile {
    const char* path;
    std::size_t size;
    const char* flags;
};
const std::vector<KeptFile> oddNamesKept{
    {"A:/DOCS/A.TXT", 10, ""}, {"A:/DOCS/HID.TXT", 20, "+h"}, {"A:/DOCS/LOW.TXT", 30, "+h"}};

// A:\DOCS as every row finds it, made once for all of them.
void putOddNames(TestEnvironment& maker) {
    maker.makeDirectory("A:/DOCS");
    for (const KeptFile& f : oddNamesKept) {
        maker.putFile(f.path, contentFor(f.path, f.size));
        if (*f.flags != '\0') maker.setAttributes(f.path, f.flags);
    }
    maker.putFile("A:/DOCS/AXB.TXT", "blank inside");
    maker.putFile("A:/DOCS/HIDXX.TXT", "blank inside, hidden namesake");
    maker.putFile("A:/DOCS/LOWER.TXT", "lower case, hidden namesake");
    const fs::path image = maker.path("a.img");
    renameEntry(image, "A:/DOCS/AXB.TXT", "A B     TXT");
    renameEntry(image, "A:/DOCS/HIDXX.TXT", "HID X   TXT");
    renameEntry(image, "A:/DOCS/LOWER.TXT", "low     TXT");
}

TEST_P(EraseOddNames, NeverDeletesAnotherFileInTheirPlace) {
    const EraseCase& c = GetParam();
    TestEnvironment env;
    Drives d;
    d.images["A:"] = vorn_test::sharedImage(env, "erase-odd-names", "a.img", {"-F", "12"}, 1440, putOddNames);
    env.addDrive('a', d.images["A:"]);
    d.directories = {"A:/", "A:/DOCS"};
    for (const KeptFile& f : oddNamesKept) d.files[f.path] = contentFor(f.path, f.size);
    const Snapshot before = snapshot(env, d);

    const ProcessResult result = eraseThenRest(env, c.line, c.input);

    const Said s = said(result.out);
    EXPECT_EQ(s.questions, c.questions) << result.out;
    EXPECT_EQ(s.messages, c.messages) << result.out;
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    EXPECT_EQ(result.err, c.input.substr(std::min(c.input.size(), c.questions.size())));
    expectOnlyDeleted(env, d, before, c.deleted);
}

INSTANTIATE_TEST_SUITE_P(Erase, EraseOddNames, ::testing::ValuesIn(oddNameCases()),
                         [](const ::testing::TestParamInfo<EraseCase>& test) { return test.param.name; });

// A directory that holds one name twice (as a damaged one may): ERASE
// deletes the file its search found, never a hidden namesake before it,
// and each name once, so the second of two plain namesakes stays.
struct TwinCase {
    const char* name;
    const char* firstFlags;  // attributes of the first entry, "" for none
    const char* line;
    bool firstDeleted;
    bool secondDeleted;
};

class EraseTwinNames : public ::testing::TestWithParam<TwinCase> {};

TEST_P(EraseTwinNames, DeletesTheFileFoundAndOnlyOnce) {
    const TwinCase& c = GetParam();
    TestEnvironment env;
    // Rows whose first twin has the same attributes share their image.
    std::vector<std::uint64_t> at;
    const fs::path image = vorn_test::sharedImage(
        env, std::string("erase-twin-names") + (*c.firstFlags == '\0' ? "-plain" : "-flagged") + c.firstFlags, "a.img",
        {"-F", "12"}, 1440, [&](TestEnvironment& maker) {
            maker.makeDirectory("A:/DOCS");
            maker.putFile("A:/DOCS/FIRST.TXT", contentFor("A:/DOCS/FIRST.TXT", 10));
            if (*c.firstFlags != '\0') maker.setAttributes("A:/DOCS/FIRST.TXT", c.firstFlags);
            maker.putFile("A:/DOCS/SECOND.TXT", contentFor("A:/DOCS/SECOND.TXT", 20));
            for (const char* path : {"A:/DOCS/FIRST.TXT", "A:/DOCS/SECOND.TXT"})
                renameEntry(maker.path("a.img"), path, "TWIN    TXT");
        });
    env.addDrive('a', image);
    // The twins in directory order, FIRST.TXT's entry (with its attributes) first.
    {
        const Bytes bytes = vorn_test::readBytes(image);
        const std::optional<Located> first = locate(bytes, geometryOf(bytes), "A:/DOCS/TWIN.TXT");
        ASSERT_TRUE(first) << "A:/DOCS/TWIN.TXT";
        at.push_back(first->offset());
        const std::string twin = entryName("TWIN.TXT");
        for (std::size_t i = first->index + 1; i < first->slots.size() && at.size() < 2; ++i)
            if (std::equal(twin.begin(), twin.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first->slots[i])))
                at.push_back(first->slots[i]);
        ASSERT_EQ(at.size(), 2u);
        ASSERT_EQ((bytes[at[0] + 11] & 0x02) != 0, std::string(c.firstFlags) == "+h");
    }

    const ProcessResult result = erase(env, c.line);

    EXPECT_EQ(result.exitCode, 0) << result.out;
    const Bytes after = vorn_test::readBytes(image);
    EXPECT_EQ(after[at[0]] == 0xE5, c.firstDeleted) << result.out;
    EXPECT_EQ(after[at[1]] == 0xE5, c.secondDeleted) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Erase, EraseTwinNames,
                         ::testing::Values(TwinCase{"HiddenFirstNamed", "+h", "erase A:\\DOCS\\TWIN.TXT", false, true},
                                           TwinCase{"HiddenFirstWildcard", "+h", "erase A:\\DOCS\\*.TXT", false, true},
                                           TwinCase{"PlainTwinsWildcard", "", "erase A:\\DOCS\\*.TXT", true, false}),
                         [](const ::testing::TestParamInfo<TwinCase>& test) { return test.param.name; });

// ---- The command line reaches ERASE and nothing else ---------------------------

class EraseShellCharacters : public ::testing::TestWithParam<std::string> {};

// Each line holds a way a shell would run `touch marker` or redirect into
// it, run from the test folder; the interpreter has neither pipes nor
// redirection, so ERASE gets the line as typed, reports one error, deletes
// nothing, and no marker appears.
TEST_P(EraseShellCharacters, RunNothingButErase) {
    const std::shared_ptr<const vorn_test::WorldBytes> bytes = standardDrivesBytes();
    ASSERT_TRUE(bytes) << "the drives could not be built";
    TestEnvironment env;
    const std::string& line = GetParam();
    const auto [d, before] = placeStandardDrives(env, *bytes);

    // The shell only changes into the folder; the line reaches command.com
    // as one argument.
    const ProcessResult result = env.run({"sh", "-c", "cd \"$0\" && exec \"$1\" /c \"$2\"", env.dir().string(),
                                          vorn_test::programPath("command.com").string(), line});

    EXPECT_FALSE(fs::exists(env.path("marker"))) << line;
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_EQ(result.err, "");
    expectOnlyDeleted(env, d, before, {});
}

INSTANTIATE_TEST_SUITE_P(Erase, EraseShellCharacters,
                         ::testing::Values("erase A:\\X.TXT|touch marker", "erase A:\\X.TXT;touch marker",
                                           "erase A:\\X.TXT $(touch marker)", "erase A:\\X.TXT `touch marker`",
                                           "erase A:\\X.TXT>marker", "erase A:\\X.TXT >>marker",
                                           "erase A:\\X.TXT<marker", "erase A:\\X.TXT&touch marker",
                                           "erase A:\\X.TXT && touch marker", "erase A:\\X.TXT||touch marker",
                                           "erase $(touch marker)", "erase `touch marker`"));

}  // namespace
