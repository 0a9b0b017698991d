// SPDX-License-Identifier: MIT
// Drive services over real images: the drive parameter block, the 12/16-bit
// line, free space, the current directory and absolute sector reads, and the
// refusal of volumes that are not usable FAT12/FAT16 volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "dos/services.h"
#include "tests/support/case_names.h"
#include "tests/support/fat_image.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::TestEnvironment;

using vorn_test::rows_by_title::PrintTo;

// Reads two bytes as a little-endian number, as FAT boot sectors and the drive parameter block
// store them: bytes 00h, 02h give 0200h = 512. There is no bounds check, so `at + 1` must lie
// inside `b`.
std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Stores only the low 16 bits of `v`, low byte first; higher bits are dropped without notice.
// Taking 32 bits spares callers a cast and lets putLong pass its halves. The vector must already
// reach `at + 1`, since nothing here grows it.
void putWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Writes the low word first, then the high word, so 2048 becomes the bytes 00 08 00 00.
void putLong(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    putWord(b, at, v & 0xFFFF);
    putWord(b, at + 2, v >> 16);
}

// The result of fromLetter is dereferenced without a test, so the letter must be one it accepts.
// The tests pass capital letters here.
dos::Drive drive(char letter) { return *dos::Drive::fromLetter(letter); }

// A helper of its own because ASSERT_ macros need a function that returns void. The tests describe
// their drives and the current directory in the environment first and call this afterwards.
void startDosOrFail() {
    const std::optional<std::string> error = dos::startDos();
    ASSERT_FALSE(error.has_value()) << *error;
}

// The layout fsck.fat -v reports for an image: the reference the drive
// parameter block is held against.
struct FsckLayout {
    // Cluster size is kept in bytes, as fsck.fat prints it, whereas the parameter block counts
    // sectors, so the tests divide it by bytesPerSector before comparing.
    unsigned bytesPerSector = 0, bytesPerCluster = 0, reserved = 0, fats = 0, fatSectors = 0;
    unsigned rootEntries = 0, dataSector = 0, clusters = 0;
};

// Returns the first number in `text` that `pattern` captures; the pattern needs one capture group
// holding only digits. A missing line is recorded as a failure and read as 0, so the remaining
// fields are still parsed and all gaps show up in one run.
unsigned number(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) {
        ADD_FAILURE() << "fsck.fat output lacks /" << pattern << "/:\n" << text;
        return 0;
    }
    // m[0] would be the whole matched phrase; m[1] is the captured number alone.
    return static_cast<unsigned>(std::stoul(m[1].str()));
}

// Runs fsck.fat without letting it write (-n) and with the layout printed (-v), then picks each
// value out of the text by the words around it. The image must be a clean volume that starts at
// byte 0 of the file, since a nonzero exit code counts as a failure.
FsckLayout fsckLayout(const fs::path& image) {
    const vorn_test::ProcessResult r = vorn_test::runProcess({"fsck.fat", "-n", "-v", image.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    FsckLayout l;
    l.bytesPerSector = number(r.out, R"((\d+) bytes per logical sector)");
    l.bytesPerCluster = number(r.out, R"((\d+) bytes per cluster)");
    l.reserved = number(r.out, R"((\d+) reserved sectors?)");
    // The optional plural accepts both "1 FAT," and "2 FATs,", which matters for the rows made
    // with a single FAT.
    l.fats = number(r.out, R"((\d+) FATs?,)");
    // Captures the sector count in the parentheses, not the byte count before it: for a FAT of
    // 4608 bytes with 512-byte sectors that is 9.
    l.fatSectors = number(r.out, R"(bytes per FAT \(= (\d+) sectors?\))");
    l.rootEntries = number(r.out, R"((\d+) root directory entries)");
    // The byte position is matched but not captured; only the sector number is comparable with the
    // parameter block.
    l.dataSector = number(r.out, R"(Data area starts at byte \d+ \(sector (\d+)\))");
    l.clusters = number(r.out, R"((\d+) data clusters)");
    return l;
}

// Fills a partitioned image: an MBR whose entry `slot` (1..4) holds a volume
// made by mkfs.fat `start` sectors in. Returns the image.
fs::path makePartitionedImage(TestEnvironment& env, const std::string& name, std::uint32_t start,
                              std::vector<std::string> options, std::uint64_t sizeKiB, int slot = 1) {
    // The offset is counted in 512-byte sectors whatever sector size the volume itself has.
    // `start` must be at least 1, because sector 0 receives the partition table and would
    // otherwise be the volume's own boot sector. `options` is a copy, so the caller's list stays
    // as it was.
    options.push_back("--offset=" + std::to_string(start));
    const fs::path image = env.makeImage(name, options, sizeKiB);
    std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    // Byte position of the volume's boot sector: 63 sectors in is byte 32,256. The layout is read
    // from there, because sector 0 of the image holds no volume.
    const std::size_t boot = std::size_t{start} * 512;
    const vorn_test::fat_image::Layout volume = vorn_test::fat_image::layoutOf(bytes, boot);
    const std::uint32_t bps = volume.bytesPerSector;
    const std::uint32_t total = volume.totalSectors;
    // The four 16-byte entries of a partition table start at byte 446, so slot 1 is at 446 and
    // slot 3 at 478.
    const std::size_t entry = 446 + 16 * static_cast<std::size_t>(slot - 1);
    bytes[entry] = 0x00;
    bytes[entry + 4] = 0x06;  // FAT16 (the type byte is only checked for being set)
    putLong(bytes, entry + 8, start);
    // The table counts 512-byte sectors while the boot sector counts its own, so the total is
    // scaled: 700 sectors of 2048 bytes become 2800.
    putLong(bytes, entry + 12, total * (bps / 512));
    // The two signature bytes mark sector 0 as a partition table. The row "NoPartitionTable" below
    // depends on their absence being noticed.
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    vorn_test::writeBytes(image, bytes);
    return image;
}

// Copies `content` into the partition at byte `offset` of `image`.
void putIntoPartition(TestEnvironment& env, const fs::path& image, std::uint64_t offset, const std::string& name,
                      const std::string& content) {
    // The content goes through a host file because mcopy copies files; the prefix keeps that file
    // apart from others of the same name in the test's folder.
    const fs::path local = env.path("part-" + name);
    vorn_test::writeBytes(local, std::vector<std::uint8_t>(content.begin(), content.end()));
    // The "@@" suffix tells mtools at which byte of the image the volume begins. The image is
    // named directly with -i, so this works before it has been added as a drive. `offset` is in
    // bytes, so callers multiply the start sector by 512.
    const vorn_test::ProcessResult r =
        env.run({"mcopy", "-i", image.string() + "@@" + std::to_string(offset), local.string(), "::/" + name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// ---- The drive parameter block ------------------------------------------------

TEST(DosDriveParameters, FloppyHasTheKnownLayout) {
    TestEnvironment env;
    env.addDrive('a', env.makeImage("f.img", {"-F", "12"}, 1440));
    startDosOrFail();
    const dos::DosResult<dos::DriveParameterBlock> dpb = dos::getDriveParameters(drive('A'));
    ASSERT_TRUE(dpb.ok()) << static_cast<int>(dpb.error());
    // Copied into a vector so that word() can read fields at their byte offsets.
    const std::vector<std::uint8_t> v(dpb->begin(), dpb->end());
    EXPECT_EQ(v[0x00], 0);  // the drive's index: A: is 0
    EXPECT_EQ(word(v, 0x02), 512);
    // Offset 04h holds the sectors per cluster minus one and 05h the matching shift count. Both
    // are 0 here because a cluster is one sector.
    EXPECT_EQ(v[0x04], 0);
    EXPECT_EQ(v[0x05], 0);
    EXPECT_EQ(word(v, 0x06), 1);
    EXPECT_EQ(v[0x08], 2);
    EXPECT_EQ(word(v, 0x09), 224);
    // First data sector: 1 reserved sector, two FATs of 9 sectors and 224 * 32 / 512 = 14 root
    // sectors make 33.
    EXPECT_EQ(word(v, 0x0B), 33);
    // The highest cluster number, not the count. 2880 - 33 = 2847 clusters, numbered from 2, end
    // at 2848.
    EXPECT_EQ(word(v, 0x0D), 2848);
    EXPECT_EQ(word(v, 0x0F), 9);
    // First root directory sector: 1 reserved sector plus 2 * 9 FAT sectors.
    EXPECT_EQ(word(v, 0x11), 19);
    EXPECT_EQ(v[0x17], 0xF0);
}

// One row: the options and size handed to makeImage. The title becomes the end of the test's name,
// so it must be unique and made of letters, digits or underscores.
struct LayoutCase {
    const char* title;
    std::vector<std::string> options;
    std::uint64_t sizeKiB;
};

// Holds no state of its own; each row builds a fresh environment and image in the test body.
class DosDriveParametersLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DosDriveParametersLayout, AgreesWithFsck) {
    TestEnvironment env;
    const fs::path image = env.makeImage("v.img", GetParam().options, GetParam().sizeKiB);
    env.addDrive('c', image);
    // Sets the current drive, which the call without a drive argument below depends on.
    env.setCurrentDirectory("C:/");
    // The reference is taken from the image before the services start, so nothing they do can
    // influence it.
    const FsckLayout l = fsckLayout(image);
    startDosOrFail();
    // Without a drive: the current drive (C: from the MCWD file).
    for (const bool current : {true, false}) {
        SCOPED_TRACE(current ? "the current drive" : "drive C:");
        const dos::DosResult<dos::DriveParameterBlock> dpb =
            current ? dos::getDriveParameters() : dos::getDriveParameters(drive('C'));
        ASSERT_TRUE(dpb.ok()) << static_cast<int>(dpb.error());
        const std::vector<std::uint8_t> b(dpb->begin(), dpb->end());
        // Drives are numbered from 0, so C: is 2.
        EXPECT_EQ(b[0x00], 2);
        EXPECT_EQ(word(b, 0x02), l.bytesPerSector);
        // The two fields describe the same cluster size in two ways. With 4 sectors per cluster,
        // offset 04h is 3 (3 + 1 = 4) and offset 05h is 2 (1 << 2 = 4).
        EXPECT_EQ(b[0x04] + 1u, l.bytesPerCluster / l.bytesPerSector);
        EXPECT_EQ(1u << b[0x05], l.bytesPerCluster / l.bytesPerSector);
        EXPECT_EQ(word(b, 0x06), l.reserved);
        EXPECT_EQ(b[0x08], l.fats);
        EXPECT_EQ(word(b, 0x09), l.rootEntries);
        EXPECT_EQ(word(b, 0x0B), l.dataSector);
        // Cluster numbers start at 2, so the highest one is the count plus 1.
        EXPECT_EQ(word(b, 0x0D), l.clusters + 1);
        EXPECT_EQ(word(b, 0x0F), l.fatSectors);
        // The root directory directly follows the last FAT copy, so with one FAT instead of two
        // this value drops by fatSectors.
        EXPECT_EQ(word(b, 0x11), l.reserved + l.fats * l.fatSectors);
    }
    // Free space reports the plain cluster count where the parameter block gives the highest
    // number, so this comparison has no + 1.
    const dos::DosResult<dos::DiskFree> free = dos::getDiskFree(drive('C'));
    ASSERT_TRUE(free.ok());
    EXPECT_EQ(free->totalClusters, l.clusters);
    EXPECT_EQ(free->bytesPerSector, l.bytesPerSector);
    EXPECT_EQ(std::uint32_t{free->sectorsPerCluster} * free->bytesPerSector, l.bytesPerCluster);
}

// The rows vary sector size, cluster size, FAT count, reserved sectors and root size away from the
// floppy's values. Where sectors are larger, the root entries are chosen to fill whole sectors: 64
// * 32 bytes are two sectors of 1024, and 256 * 32 bytes are four of 2048 or two of 4096.
INSTANTIATE_TEST_SUITE_P(
    Formats, DosDriveParametersLayout,
    ::testing::Values(LayoutCase{"Floppy", {"-F", "12"}, 1440}, LayoutCase{"OneFat", {"-F", "12", "-f", "1"}, 1440},
                      LayoutCase{"Sectors1024", {"-F", "12", "-S", "1024", "-r", "64"}, 1440},
                      LayoutCase{"Sectors2048", {"-F", "12", "-S", "2048", "-r", "256", "-s", "2"}, 8192},
                      LayoutCase{"Sectors4096Fat16", {"-F", "16", "-S", "4096", "-r", "256"}, 65536},
                      LayoutCase{"Fat16Reserved8", {"-F", "16", "-R", "8", "-s", "4"}, 65536},
                      LayoutCase{"Fat16BigRoot", {"-F", "16", "-r", "1024", "-s", "2", "-f", "1"}, 32768}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// A volume DOS can use although mkfs.fat cannot make it: 128-byte sectors.
// The boot sector spans four of them; the FATs, root and data follow.
TEST(DosDriveParameters, AcceptsSmallSectors) {
    TestEnvironment env;
    // The numbers depend on each other. Four reserved sectors give the 512 bytes the boot sector
    // needs, up to its signature at 510. Data starts at sector 68, leaving 4028 sectors or 2014
    // clusters; with the two unused entries that is 2016 entries of 12 bits, 3024 bytes, which fit
    // the 24 * 128 = 3072 bytes of one FAT but not 23 sectors.
    const std::uint32_t bps = 128, total = 4096, reserved = 4, spf = 24, rootEntries = 64;
    std::vector<std::uint8_t> bytes(std::size_t{total} * bps, 0);
    // The usual start of a boot sector, a short jump followed by a NOP.
    bytes[0] = 0xEB;
    bytes[1] = 0x3C;
    bytes[2] = 0x90;
    // From here on the fields are those of the FAT boot sector: bytes per sector at 11, reserved
    // sectors at 14, FAT copies at 16, root entries at 17, total sectors at 19, media byte at 21
    // and sectors per FAT at 22.
    putWord(bytes, 11, bps);
    bytes[13] = 2;  // sectors per cluster
    putWord(bytes, 14, reserved);
    bytes[16] = 2;
    putWord(bytes, 17, rootEntries);
    putWord(bytes, 19, total);
    bytes[21] = 0xF8;
    putWord(bytes, 22, spf);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        // Both copies are started alike. The three bytes written are the 12-bit entries 0 and 1,
        // FF8h and FFFh; the zeros after them mark all clusters free.
        const std::size_t fat = (reserved + copy * spf) * bps;
        bytes[fat] = 0xF8;
        bytes[fat + 1] = 0xFF;
        bytes[fat + 2] = 0xFF;
    }
    const fs::path image = env.path("small.img");
    vorn_test::writeBytes(image, bytes);
    env.addDrive('a', image);
    startDosOrFail();
    const dos::DosResult<dos::DriveParameterBlock> dpb = dos::getDriveParameters(drive('A'));
    ASSERT_TRUE(dpb.ok()) << static_cast<int>(dpb.error());
    const std::vector<std::uint8_t> b(dpb->begin(), dpb->end());
    // 4 + 2 * 24 + 64 * 32 / 128 = 68.
    const std::uint32_t firstData = reserved + 2 * spf + rootEntries * 32 / bps;
    EXPECT_EQ(word(b, 0x02), bps);
    EXPECT_EQ(word(b, 0x0B), firstData);
    // (4096 - 68) / 2 = 2014 clusters, so the highest number is 2015.
    EXPECT_EQ(word(b, 0x0D), (total - firstData) / 2 + 1);

    // A file spanning several 256-byte clusters goes in and comes back.
    std::string content;
    // 1000 bytes take four clusters of 256 bytes, the last of them only partly filled, so the
    // write and the read both have to follow the FAT chain.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('A' + i % 26);
    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\SMALL.TXT", 0);
    ASSERT_TRUE(h.ok());
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
    ASSERT_EQ(*dos::writeFile(*h, std::span(data, content.size())), content.size());
    ASSERT_TRUE(dos::closeFile(*h).ok());
    const dos::DosResult<dos::FileHandle> r = dos::openFile("A:\\SMALL.TXT", 0);
    ASSERT_TRUE(r.ok());
    // Larger than the file on purpose: the count returned must be the file's 1000 bytes, not the
    // buffer's 2000.
    std::vector<std::uint8_t> back(2000);
    const dos::DosResult<std::uint16_t> got = dos::readFile(*r, back);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(back.begin(), back.begin() + *got), content);
}

// ---- Volumes that cannot be used -------------------------------------------------

struct BadVolumeCase {
    // Also the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* title;
    // Makes the image and describes drive A:; returns the image (which may
    // not exist).
    std::function<fs::path(TestEnvironment&)> make;
    // Searched for as a substring of what the services print to stderr, so rewording a message
    // means changing the row as well.
    const char* reason;  // what the message must say
};

// The diskette every damaged row starts from, with `damage` done to its copy.
fs::path floppyWith(TestEnvironment& env, const std::function<void(std::vector<std::uint8_t>&)>& damage) {
    // KEEP.TXT gives the deletion in the test a real target, so that a refusal comes from the
    // volume and not from a missing file.
    const fs::path image =
        vorn_test::sharedImage(env, "dos-unusable-floppy", "bad.img", {"-F", "12"}, 1440,
                               [](TestEnvironment& maker) { maker.putFile("A:/KEEP.TXT", "data that must stay"); });
    env.addDrive('a', image);
    std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    // The damage receives the whole image by reference and may change its length as well as its
    // bytes; "Truncated" cuts it in half this way.
    damage(bytes);
    vorn_test::writeBytes(image, bytes);
    return image;
}

// Makes drive A: from bytes that need not form a volume. An empty vector gives a file of length
// zero.
fs::path rawImage(TestEnvironment& env, std::vector<std::uint8_t> bytes) {
    const fs::path image = env.path("raw.img");
    vorn_test::writeBytes(image, bytes);
    env.addDrive('a', image);
    return image;
}

class DosUnusableVolume : public ::testing::TestWithParam<BadVolumeCase> {};

// Calls five services on the same unusable drive and expects each to fail, one message in total,
// and the image to be unchanged. Starting DOS must still succeed: a bad volume is refused when it
// is used, not at start.
TEST_P(DosUnusableVolume, IsRefusedWithAMessageAndLeftAlone) {
    TestEnvironment env;
    const fs::path image = GetParam().make(env);
    const bool exists = fs::exists(image);
    // An image that is missing has no earlier content; the empty vector is then never compared.
    const std::vector<std::uint8_t> before = exists ? vorn_test::readBytes(image) : std::vector<std::uint8_t>{};
    startDosOrFail();

    // Capturing starts after DOS has been started, so the message has to come from the service
    // calls. It ends before the first expectation, which keeps the test's own output out of the
    // text.
    testing::internal::CaptureStderr();
    const dos::DosResult<dos::DriveParameterBlock> dpb = dos::getDriveParameters(drive('A'));
    const dos::DosResult<dos::DiskFree> free = dos::getDiskFree(drive('A'));
    const dos::DosResult<dos::FileHandle> created = dos::createFile("A:\\NEW.TXT", 0);
    const dos::DosResult<void> deleted = dos::deleteFile("A:\\KEEP.TXT");
    // 4096 bytes hold one sector of the largest size used in the layout rows above, so for those
    // sizes the buffer is not a reason for refusal.
    std::vector<std::uint8_t> sector(4096);
    // A write to sector 0 rather than a read: if it got through on a damaged floppy, it would
    // replace the boot sector with zeros and the comparison of the image below would notice.
    const dos::AbsoluteReadStatus raw = dos::absoluteWrite(drive('A'), dos::DiskIoPacket{0, 1, sector});
    const std::string message = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(dpb.ok());
    EXPECT_FALSE(free.ok());
    EXPECT_FALSE(created.ok());
    EXPECT_FALSE(deleted.ok());
    EXPECT_FALSE(raw.ok);
    EXPECT_NE(message.find("Drive A:"), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    // Said once, not once for every call.
    EXPECT_EQ(message.find("Drive A:"), message.rfind("Drive A:")) << message;
    // First and last occurrence are at the same place only if the text occurs once. For an image
    // that exists its bytes are compared; for a missing one, the attempt to create a file must not
    // have made it.
    if (exists) {
        EXPECT_TRUE(vorn_test::readBytes(image) == before) << "the image was changed";
    } else {
        EXPECT_FALSE(fs::exists(image)) << "an image was created";
    }
}

// Most floppy rows spoil one boot sector field: 11 sector size, 13 cluster size, 14 reserved
// sectors, 16 FAT copies, 19 total sectors, 22 FAT size. "FatTooSmall" leaves 2 sectors, 1024
// bytes, room for 682 entries of 12 bits where over 2800 clusters need one. "LayoutPastTheEnd"
// claims 30 sectors although data would begin at sector 33.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosUnusableVolume,
    ::testing::Values(
        BadVolumeCase{"ExFat",
                      [](TestEnvironment& env) {
                          // An exFAT boot sector has this name at byte 3 and zeros from 0Bh to
                          // 3Fh, where FAT keeps its layout fields. With those fields zero, only a
                          // check of the name made before the field checks can give the exFAT
                          // message.
                          return floppyWith(env, [](auto& b) {
                              std::copy_n("EXFAT   ", 8, b.begin() + 3);
                              std::fill(b.begin() + 0x0B, b.begin() + 0x40, std::uint8_t{0});
                          });
                      },
                      "exFAT volumes are not supported"},
        BadVolumeCase{"RandomBytes",
                      [](TestEnvironment& env) {
                          // The fixed seed makes the bytes the same in each run, since the
                          // standard defines the generator's output. The size is that of a 1440
                          // KiB floppy. The row asks only for the image's name in the message,
                          // because which check random bytes fail first is of no interest.
                          std::mt19937 random(20240611);
                          std::vector<std::uint8_t> bytes(1474560);
                          for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
                          return rawImage(env, bytes);
                      },
                      "raw.img"},
        BadVolumeCase{"Zeros", [](TestEnvironment& env) { return rawImage(env, std::vector<std::uint8_t>(1474560)); },
                      "not formatted"},
        BadVolumeCase{"EmptyFile", [](TestEnvironment& env) { return rawImage(env, {}); }, "boot sector"},
        BadVolumeCase{"SectorSize3000",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { putWord(b, 11, 3000); }); },
                      "3000 bytes"},
        BadVolumeCase{"SectorSize64",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { putWord(b, 11, 64); }); },
                      "64 bytes"},
        BadVolumeCase{"SectorSize8192",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { putWord(b, 11, 8192); }); },
                      "8192 bytes"},
        BadVolumeCase{"ThreeSectorClusters",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { b[13] = 3; }); }, "cluster size"},
        BadVolumeCase{"NoFats", [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { b[16] = 0; }); },
                      "FAT copies"},
        BadVolumeCase{"NoReservedSectors",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { putWord(b, 14, 0); }); },
                      "reserved"},
        BadVolumeCase{"FatTooSmall",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { putWord(b, 22, 2); }); },
                      "FAT is too small"},
        BadVolumeCase{"LayoutPastTheEnd",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { putWord(b, 19, 30); }); },
                      "do not fit"},
        BadVolumeCase{"Truncated",
                      [](TestEnvironment& env) { return floppyWith(env, [](auto& b) { b.resize(b.size() / 2); }); },
                      "truncated"},
        BadVolumeCase{"Missing",
                      [](TestEnvironment& env) {
                          // Only a path is made here, no file, and the drive is described all the
                          // same.
                          const fs::path image = env.path("absent.img");
                          env.addDrive('a', image);
                          return image;
                      },
                      "No such file or directory"},
        BadVolumeCase{"NoPartitionTable",
                      [](TestEnvironment& env) {
                          const fs::path image = env.makeImage("plain.img", {"-F", "12"}, 1440);
                          std::vector<std::uint8_t> b = vorn_test::readBytes(image);
                          b[510] = 0;  // a boot sector without the signature is no MBR either
                          vorn_test::writeBytes(image, b);
                          // The drive option makes sector 0 count as a partition table, not as the
                          // volume's boot sector, which would otherwise be a valid floppy apart
                          // from its signature.
                          env.addDrive('a', image, "partition=1");
                          return image;
                      },
                      "no partition table"},
        BadVolumeCase{"PartitionNotThere",
                      [](TestEnvironment& env) {
                          // The table is valid but only its first entry is filled in, so asking
                          // for the second must fail on the entry and not on the table.
                          const fs::path image = makePartitionedImage(env, "part.img", 63, {"-F", "12"}, 1440);
                          env.addDrive('a', image, "partition=2");
                          return image;
                      },
                      "partition 2"}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// A volume inside a partition: parameters, files and free space are those
// of the partition's volume, and the bytes before it stay as they were.
TEST(DosDriveParameters, PartitionedVolumeWorksThroughTheServices) {
    TestEnvironment env;
    const std::uint32_t start = 2048;
    // Entry 3 is used with the others left unfilled, so the drive works only if the requested
    // number is looked up and not simply the first entry.
    const fs::path image = makePartitionedImage(env, "p.img", start, {"-F", "16", "-s", "2"}, 16384, 3);
    env.addDrive('d', image, "partition=3");
    // 2048 * 512 = 1,048,576 bytes.
    const std::uint64_t offset = std::uint64_t{start} * 512;
    putIntoPartition(env, image, offset, "OLD.TXT", "old");
    // Taken after OLD.TXT is in place and before the services start, so any later difference is
    // their doing.
    const std::vector<std::uint8_t> before = vorn_test::readBytes(image);
    startDosOrFail();
    const dos::DosResult<dos::DriveParameterBlock> dpb = dos::getDriveParameters(drive('D'));
    ASSERT_TRUE(dpb.ok());
    const std::vector<std::uint8_t> b(dpb->begin(), dpb->end());
    // The expected values come from the boot sector inside the partition: reserved sectors at its
    // byte 14 and sectors per FAT at its byte 22.
    EXPECT_EQ(word(b, 0x06), word(before, offset + 14));
    EXPECT_EQ(word(b, 0x0F), word(before, offset + 22));

    std::string content;
    // 5000 bytes take five clusters of 1024, so the file needs a chain in the partition's FAT.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>('a' + i % 26);
    const dos::DosResult<dos::FileHandle> h = dos::createFile("D:\\NEW.TXT", 0);
    ASSERT_TRUE(h.ok());
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
    ASSERT_EQ(*dos::writeFile(*h, std::span(data, content.size())), content.size());
    ASSERT_TRUE(dos::closeFile(*h).ok());
    ASSERT_TRUE(dos::deleteFile("D:\\OLD.TXT").ok());

    const std::vector<std::uint8_t> after = vorn_test::readBytes(image);
    ASSERT_EQ(after.size(), before.size());
    // Compares only the range before the partition, which holds the partition table; the volume
    // behind it is expected to differ.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(offset), before.begin()))
        << "bytes before the partition changed";
    // The partition is cut out into a file of its own, because the check is given just a path and
    // the volume must then begin at byte 0.
    const fs::path volume = env.path("volume.img");
    vorn_test::writeBytes(volume,
                          std::vector<std::uint8_t>(after.begin() + static_cast<std::ptrdiff_t>(offset), after.end()));
    const vorn_test::ProcessResult check = vorn_test::fsck(volume);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const fs::path local = env.path("back.txt");
    // Reads the new file back with mtools rather than with the services that wrote it, so a wrong
    // layout used alike for writing and reading would still show. -n stops mcopy from asking about
    // overwriting.
    const vorn_test::ProcessResult copy =
        env.run({"mcopy", "-n", "-i", image.string() + "@@" + std::to_string(offset), "::/NEW.TXT", local.string()});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    const std::vector<std::uint8_t> back = vorn_test::readBytes(local);
    EXPECT_EQ(std::string(back.begin(), back.end()), content);
    const vorn_test::ProcessResult listing =
        env.run({"mdir", "-b", "-i", image.string() + "@@" + std::to_string(offset), "::/"});
    EXPECT_EQ(listing.out.find("OLD"), std::string::npos) << listing.out;
}

// The error a service gave, or none.
template <class Result>
std::optional<dos::DosError> errorOf(const Result& result) {
    // An empty result stands for success, so comparing it with an expected error fails cleanly
    // without reading an error that is not there.
    if (result.ok()) return std::nullopt;
    return result.error();
}

// Every drive service refuses a drive that is not configured (only A is
// here), with the same error. (A drive that no letter names is no Drive:
// the paths that name one are refused where they are read.)
TEST(DriveServices, NoSuchDrive) {
    TestEnvironment env;
    env.addDrive('a', env.makeImage("f.img", {"-F", "12"}, 1440));
    startDosOrFail();
    // The services return different result types; wrapping each call in errorOf gives them one
    // signature. The lambdas below capture nothing, which is what lets them convert to this plain
    // function pointer.
    struct Case {
        const char* service;
        char drive;
        std::optional<dos::DosError> (*call)(dos::Drive drive);
    };
    const auto parameters = [](dos::Drive d) { return errorOf(dos::getDriveParameters(d)); };
    const auto diskFree = [](dos::Drive d) { return errorOf(dos::getDiskFree(d)); };
    const auto directory = [](dos::Drive d) { return errorOf(dos::getCurrentDirectory(d)); };
    // Each service is tried with a letter inside the alphabet and with Z, the last one.
    const Case cases[] = {
        {"getDriveParameters", 'Q', parameters}, {"getDriveParameters", 'Z', parameters},
        {"getDiskFree", 'E', diskFree},          {"getDiskFree", 'Z', diskFree},
        {"getCurrentDirectory", 'D', directory}, {"getCurrentDirectory", 'Z', directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " of drive " + c.drive);
        // A service that succeeds gives an empty optional, which is unequal to the error and so
        // fails here too.
        EXPECT_EQ(c.call(drive(c.drive)), dos::DosError::invalidDrive);
    }
}

// ---- Where 12-bit entries end ---------------------------------------------------

struct LineCase {
    // `twelveBit` is the entry width expected for this count. It also tells makeLineImage which
    // form the FATs must have.
    std::uint32_t clusters;
    bool twelveBit;
};

// A volume with `clusters` one-sector clusters. mkfs.fat makes neither 4085
// nor 4086: those come from a 4087-cluster FAT16 volume with its sector count
// lowered, and for the 12-bit case its FATs rewritten empty in 12-bit form.
fs::path makeLineImage(TestEnvironment& env, const LineCase& c) {
    // Builds the image in two ways. Up to 4084 clusters mkfs.fat makes a FAT12 volume of the exact
    // size; from 4085 on it makes a FAT16 volume of 4087 clusters, and the boot sector is then
    // edited down to the count wanted.
    const fs::path image = env.path("line.img");
    const bool fromFat16 = c.clusters >= 4085;
    // The sizes are the clusters plus the sectors before them. FAT12: 1 reserved, 2 * 12 FAT and
    // 32 root sectors are 57, and 4141 - 57 = 4084. FAT16: 1 + 2 * 16 + 32 = 65, and 4152 - 65 =
    // 4087. A smaller FAT12 count takes off one sector per cluster.
    const std::uint64_t sectors = fromFat16 ? 4152 : 4141 - (4084 - c.clusters);
    {
        // mkfs.fat takes the volume's size from the existing file, so the file must have its full
        // length first.
        std::vector<std::uint8_t> blank(sectors * 512, 0);
        vorn_test::writeBytes(image, blank);
    }
    // -a turns off the alignment of the volume's structures, which could add reserved sectors and
    // upset the sums above; -s 1 makes clusters and sectors count alike.
    const vorn_test::ProcessResult r =
        env.run({"mkfs.fat", "-F", fromFat16 ? "16" : "12", "-s", "1", "-a", image.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::uint8_t> b = vorn_test::readBytes(image);
    const std::uint32_t reserved = word(b, 14), spf = word(b, 22), rootSectors = word(b, 17) * 32 / 512;
    const std::uint32_t firstData = reserved + b[16] * spf + rootSectors;
    // Confirms that mkfs.fat chose the layout the sizes assume. If its defaults differed, the
    // cluster count would be off here and not puzzlingly later.
    EXPECT_EQ(word(b, 19) - firstData, fromFat16 ? 4087u : c.clusters);
    if (fromFat16) {
        // Lowers only the total in the boot sector: for 4085 clusters 65 + 4085 = 4150. The file
        // keeps its 4152 sectors, and the FATs, sized for more clusters, stay large enough.
        putWord(b, 19, firstData + c.clusters);
        if (c.twelveBit) {
            for (std::uint32_t copy = 0; copy < b[16]; ++copy) {
                const std::size_t fat = (reserved + copy * spf) * 512;
                // The FAT16 start entries would be misread as 12-bit ones, so each copy is cleared
                // and given the 12-bit entries 0 and 1. The table was sized for 16-bit entries and
                // so has room to spare.
                std::fill(b.begin() + static_cast<std::ptrdiff_t>(fat),
                          b.begin() + static_cast<std::ptrdiff_t>(fat + spf * 512), 0);
                b[fat] = 0xF8;
                b[fat + 1] = 0xFF;
                b[fat + 2] = 0xFF;
            }
        }
        vorn_test::writeBytes(image, b);
    }
    return image;
}

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as
// LineCase.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.clusters << " clusters"; }

class DosTwelveBitLine : public ::testing::TestWithParam<LineCase> {};

// Checks the width by its effect: after writing a file through the services, the test reads the
// raw FAT bytes and compares them with the packing expected for the row.
TEST_P(DosTwelveBitLine, ChoosesTheEntryWidthAsDos) {
    const LineCase& c = GetParam();
    TestEnvironment env;
    const fs::path image = makeLineImage(env, c);
    env.addDrive('a', image);
    startDosOrFail();
    const dos::DosResult<dos::DriveParameterBlock> dpb = dos::getDriveParameters(drive('A'));
    ASSERT_TRUE(dpb.ok());
    EXPECT_EQ(word(std::vector<std::uint8_t>(dpb->begin(), dpb->end()), 0x0D), c.clusters + 1);

    // A three-cluster file shows the entry width in the FAT itself.
    std::vector<std::uint8_t> data(3 * 512 - 7, 0x5A);
    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\THREE.BIN", 0);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(*dos::writeFile(*h, data), data.size());
    ASSERT_TRUE(dos::closeFile(*h).ok());
    const std::vector<std::uint8_t> b = vorn_test::readBytes(image);
    const std::size_t fat = std::size_t{word(b, 14)} * 512;
    if (c.twelveBit) {
        // Entries 2, 3, 4 = 003h, 004h, FFFh packed into bytes 3..7.
        const std::vector<std::uint8_t> expected{0x03, 0x40, 0x00, 0xFF, 0x0F};
        // 12-bit entry k starts at byte k * 3 / 2, so entries 2, 3 and 4 start at bytes 3, 4 and
        // 6. Byte 4 is shared: its low half is the top of 003h and its high half the bottom of
        // 004h, giving 40h. The high half of byte 7 belongs to entry 5, which is still free.
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(fat + 3),
                                            b.begin() + static_cast<std::ptrdiff_t>(fat + 8)),
                  expected);
    } else {
        // 16-bit entry k is at byte 2 * k, so entries 2, 3 and 4 are at bytes 4, 6 and 8. The last
        // one marks the end of the chain.
        EXPECT_EQ(word(b, fat + 4), 3);
        EXPECT_EQ(word(b, fat + 6), 4);
        EXPECT_EQ(word(b, fat + 8), 0xFFFF);
    }
    // fsck.fat and mtools draw the line one cluster lower than DOS: only
    // where both agree can they check the result.
    if (c.clusters != 4085) {
        const vorn_test::ProcessResult check = vorn_test::fsck(image);
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_EQ(env.readFile("A:/THREE.BIN"), std::string(data.begin(), data.end()));
    }
}

// The rows stand on both sides of the change: 4085 is the last count with 12-bit entries and 4086
// the first with 16-bit ones.
INSTANTIATE_TEST_SUITE_P(Counts, DosTwelveBitLine,
                         ::testing::Values(LineCase{4084, true}, LineCase{4085, true}, LineCase{4086, false},
                                           LineCase{4087, false}),
                         [](const auto& testCase) { return std::to_string(testCase.param.clusters); });

// ---- Free space and the current directory ----------------------------------------

TEST(DosDiskFree, AgreesWithFsckAfterChanges) {
    TestEnvironment env;
    const fs::path image = env.makeImage("h.img", {"-F", "16", "-s", "4"}, 16384);
    env.addDrive('b', image);
    env.makeDirectory("B:/SUB");
    // Clusters are 2048 bytes, so 10,000 bytes take five. The 2049 bytes of the next file are one
    // more than a cluster and take two.
    env.putFile("B:/A.BIN", std::string(10000, 'a'));
    env.putFile("B:/SUB/B.BIN", std::string(2049, 'b'));
    env.setCurrentDirectory("B:/SUB");
    startDosOrFail();

    // Compares both forms of the service with fsck.fat's count at that moment. It is run again
    // after each change, so a free count taken once at the start would not pass. A failed ASSERT_
    // leaves only this lambda, not the test.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const vorn_test::ProcessResult r = vorn_test::fsck(image);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::smatch m;
        // The summary reads as used/total clusters, so the free count is the difference of the two
        // numbers.
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"((\d+)/(\d+) clusters)"))) << r.out;
        const unsigned used = static_cast<unsigned>(std::stoul(m[1].str()));
        const unsigned total = static_cast<unsigned>(std::stoul(m[2].str()));
        for (const bool current : {true, false}) {
            const dos::DosResult<dos::DiskFree> free = current ? dos::getDiskFree() : dos::getDiskFree(drive('B'));
            ASSERT_TRUE(free.ok());
            EXPECT_EQ(free->totalClusters, total);
            EXPECT_EQ(free->availableClusters, total - used);
            EXPECT_EQ(free->sectorsPerCluster, 4);
            EXPECT_EQ(free->bytesPerSector, 512);
        }
    };
    check("as made by mtools");
    // A name without drive or path, so the file goes into the current directory, B:\SUB. Its 5000
    // bytes take three clusters.
    const dos::DosResult<dos::FileHandle> h = dos::createFile("NEW.BIN", 0);
    ASSERT_TRUE(h.ok());
    std::vector<std::uint8_t> data(5000, 1);
    ASSERT_EQ(*dos::writeFile(*h, data), data.size());
    // Closed before fsck.fat looks at the image, so the check sees a finished file.
    ASSERT_TRUE(dos::closeFile(*h).ok());
    check("after a write");
    ASSERT_TRUE(dos::deleteFile("B:\\A.BIN").ok());
    check("after a deletion");
}

struct DirectoryCase {
    // Content of the MCWD file, written with forward slashes as the environment takes it.
    const char* mcwd;
    char drive;  // 0: none, the current drive
    // The form the service returns: no drive letter, no leading backslash, and an empty string for
    // the root.
    const char* expected;
};

// The braces build a two-character string such as "C:". With parentheses the letter would be taken
// as a repeat count for ':'.
void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << "MCWD \"" << c.mcwd << "\", drive " << (c.drive != 0 ? std::string{c.drive, ':'} : "current");
}

class DosCurrentDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DosCurrentDirectory, ComesFromTheMcwdFile) {
    TestEnvironment env;
    // The rows only read, so they can start from images made once. Only C: gets directories. The
    // paths come back in the order of the list, which is why images[0] is A: and images[1] is C:.
    const std::vector<fs::path> images = vorn_test::sharedImages(
        env, "dos-current-directory", {{"a.img", 'a', {"-F", "12"}, 1440}, {"c.img", 'c', {"-F", "12"}, 1440}},
        [](TestEnvironment& maker) {
            maker.makeDirectory("C:/DOCS");
            maker.makeDirectory("C:/DOCS/OLD");
        });
    env.addDrive('a', images[0]);
    env.addDrive('c', images[1]);
    env.setCurrentDirectory(GetParam().mcwd);
    startDosOrFail();
    // A zero letter selects the form without an argument; it must not reach drive(), which needs a
    // letter that names a drive.
    const dos::DosResult<std::string> dir =
        GetParam().drive != 0 ? dos::getCurrentDirectory(drive(GetParam().drive)) : dos::getCurrentDirectory();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, GetParam().expected);
}

// Lower-case input comes back in capitals. Asking for A: while the MCWD file names C: gives A:'s
// root, since the file sets a directory for one drive only.
INSTANTIATE_TEST_SUITE_P(Cases, DosCurrentDirectory,
                         ::testing::Values(DirectoryCase{"C:/DOCS/OLD", 0, "DOCS\\OLD"},
                                           DirectoryCase{"C:/DOCS/OLD", 'C', "DOCS\\OLD"},
                                           DirectoryCase{"c:/docs", 0, "DOCS"}, DirectoryCase{"C:/DOCS/OLD", 'A', ""},
                                           DirectoryCase{"C:/", 0, ""}, DirectoryCase{"", 0, ""}));

// ---- Absolute sector reads ----------------------------------------------------------

struct ReadCase {
    const char* title;
    std::vector<std::string> options;
    std::uint64_t sizeKiB;
    // Counted in 512-byte sectors, the unit of the partition table.
    std::uint32_t partitionStart;  // 0: no partition table
};

class DosAbsoluteRead : public ::testing::TestWithParam<ReadCase> {};

// Compares sectors read through the service with the same bytes of the image file, for volumes at
// the start of an image and inside a partition.
TEST_P(DosAbsoluteRead, ReturnsTheVolumeSectors) {
    const ReadCase& c = GetParam();
    TestEnvironment env;
    fs::path image;
    std::uint64_t base = 0;
    std::string content;
    // The pattern repeats every 251 bytes, which does not divide the sector sizes, so neighbouring
    // sectors of the file differ and a read from the wrong one is noticed.
    for (int i = 0; i < 9000; ++i) content += static_cast<char>(i * 7 % 251);
    if (c.partitionStart == 0) {
        image = env.makeImage("r.img", c.options, c.sizeKiB);
        env.addDrive('a', image);
        env.putFile("A:/DATA.BIN", content);
    } else {
        image = makePartitionedImage(env, "r.img", c.partitionStart, c.options, c.sizeKiB);
        // Byte position of the volume in the image; it stays 0 without a partition table. Sector
        // numbers given to the service count from here.
        base = std::uint64_t{c.partitionStart} * 512;
        putIntoPartition(env, image, base, "DATA.BIN", content);
        env.addDrive('a', image, "partition=1");
    }
    const std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    const vorn_test::fat_image::Layout volume = vorn_test::fat_image::layoutOf(bytes, base);
    const std::uint32_t bps = volume.bytesPerSector;
    const std::uint32_t total = volume.totalSectors;
    // Turns a sector range of the volume into the image's bytes. Positions use the volume's own
    // sector size, so with 2048-byte sectors sector 3 is at base + 6144.
    auto expected = [&](std::uint32_t first, std::uint32_t count) {
        const auto from = static_cast<std::ptrdiff_t>(base + std::uint64_t{first} * bps);
        return std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + from + count * bps);
    };
    startDosOrFail();

    // The whole volume in pieces, through both forms where the small one
    // reaches.
    const std::uint16_t piece = 37;
    for (std::uint32_t first = 0; first < total; first += piece) {
        const std::uint16_t count = static_cast<std::uint16_t>(std::min<std::uint32_t>(piece, total - first));
        // Prefilled with CCh so that bytes the service leaves unwritten differ from zeroed sectors
        // instead of passing for them.
        std::vector<std::uint8_t> large(std::size_t{count} * bps, 0xCC);
        const dos::AbsoluteReadStatus l = dos::absoluteRead(drive('A'), dos::DiskIoPacket{first, count, large});
        ASSERT_TRUE(l.ok) << "sector " << first << " status " << l.status;
        EXPECT_EQ(l.status, 0);
        ASSERT_TRUE(large == expected(first, count)) << "sector " << first;
        // The small form takes a 16-bit start sector and refuses larger volumes, as the next test
        // shows. Note its argument order: the count comes before the first sector.
        if (total <= 0xFFFF) {
            std::vector<std::uint8_t> small(std::size_t{count} * bps, 0xCC);
            const dos::AbsoluteReadStatus s =
                dos::absoluteRead(drive('A'), count, static_cast<std::uint16_t>(first), small);
            ASSERT_TRUE(s.ok) << "sector " << first << " status " << s.status;
            ASSERT_TRUE(small == large) << "sector " << first;
        }
    }

    // Past the end: sector not found, in either form.
    std::vector<std::uint8_t> buffer(std::size_t{2} * bps);
    // The cases are the first sector past the end, a range that begins inside and ends outside,
    // one far beyond, and one whose end wraps: FFFFFFFFh + 2 is 1 in 32 bits, so a bounds check on
    // a 32-bit sum would let it through.
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> beyond{
        {total, 1}, {total - 1, 2}, {total + 1000, 1}, {0xFFFFFFFF, 2}};
    for (const auto& [first, count] : beyond) {
        SCOPED_TRACE("first " + std::to_string(first) + " count " + std::to_string(count));
        const dos::AbsoluteReadStatus l = dos::absoluteRead(drive('A'), dos::DiskIoPacket{first, count, buffer});
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.status, 0x0408);
        // Start sectors above FFFFh are left out, since the cast would turn them into different
        // numbers.
        if (total <= 0xFFFF && first <= 0xFFFF) {
            const dos::AbsoluteReadStatus s =
                dos::absoluteRead(drive('A'), count, static_cast<std::uint16_t>(first), buffer);
            EXPECT_FALSE(s.ok);
            EXPECT_EQ(s.status, 0x0408);
        }
    }
    // The last sector itself is there.
    const dos::AbsoluteReadStatus last = dos::absoluteRead(drive('A'), dos::DiskIoPacket{total - 1, 1, buffer});
    EXPECT_TRUE(last.ok);
    EXPECT_TRUE(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + bps) == expected(total - 1, 1));
    // A drive that is not there.
    EXPECT_FALSE(dos::absoluteRead(drive('H'), dos::DiskIoPacket{0, 1, buffer}).ok);
}

// The 2048-byte row shows that sector numbers follow the volume's sector size; the partitioned
// rows show that they count from the partition's start.
INSTANTIATE_TEST_SUITE_P(Volumes, DosAbsoluteRead,
                         ::testing::Values(ReadCase{"Floppy", {"-F", "12"}, 1440, 0},
                                           ReadCase{"Sectors2048", {"-F", "12", "-S", "2048", "-r", "256"}, 1440, 0},
                                           ReadCase{"Partitioned", {"-F", "12"}, 1440, 63},
                                           ReadCase{"PartitionedFat16", {"-F", "16", "-s", "2"}, 16384, 2048}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

TEST(DosAbsoluteReadForms, SmallFormRefusesVolumesOverSixtyFourKSectors) {
    TestEnvironment env;
    const fs::path image = env.makeImage("big.img", {"-F", "16"}, 65536);  // 131,072 sectors
    env.addDrive('a', image);
    env.putFile("A:/X.TXT", "x");
    const std::vector<std::uint8_t> bytes = vorn_test::readBytes(image);
    startDosOrFail();
    std::vector<std::uint8_t> buffer(512, 0xCC);
    // Sector 0 would fit in 16 bits, yet the call fails: the refusal depends on the size of the
    // volume, not on the sector asked for.
    const dos::AbsoluteReadStatus s = dos::absoluteRead(drive('A'), 1, 0, buffer);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status, 0x0207);
    // The large form reaches beyond sector 65,535.
    for (std::uint32_t sector : {0u, 65535u, 65536u, 131071u}) {
        // 65,535 is the last number that fits in 16 bits, 65,536 the first that does not, and
        // 131,071 the volume's last sector. A number cut to 16 bits would turn 65,536 into 0 and
        // return the boot sector.
        const dos::AbsoluteReadStatus l = dos::absoluteRead(drive('A'), dos::DiskIoPacket{sector, 1, buffer});
        ASSERT_TRUE(l.ok) << sector;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + std::ptrdiff_t{sector} * 512)) << sector;
    }
}

TEST(DosAbsoluteWrite, ChangesTheSectorsAndNothingElse) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    // 1024 bytes fill two one-sector clusters, sectors 33 and 34, so overwriting one leaves a half
    // that must not change.
    env.putFile("A:/DATA.TXT", std::string(1024, 'd'));
    const std::vector<std::uint8_t> before = vorn_test::readBytes(image);
    startDosOrFail();
    // DATA.TXT starts at cluster 2, the first data sector (33).
    std::vector<std::uint8_t> sector(512, 'w');
    const dos::AbsoluteReadStatus w = dos::absoluteWrite(drive('A'), dos::DiskIoPacket{33, 1, sector});
    ASSERT_TRUE(w.ok) << w.status;
    EXPECT_EQ(env.readFile("A:/DATA.TXT"), std::string(512, 'w') + std::string(512, 'd'));
    // The expected image is the old one with sector 33 replaced, so the comparison covers the
    // whole file, not just the sector written.
    std::vector<std::uint8_t> expected = before;
    std::fill_n(expected.begin() + 33 * 512, 512, 'w');
    EXPECT_TRUE(vorn_test::readBytes(image) == expected);
    // Past the end nothing is written.
    std::vector<std::uint8_t> two(1024, 'x');
    // Sector 2879 is the last one, so its request of two sectors fits only by half and must be
    // refused as a whole. FFFFFFFFh tries a sum that wraps in 32 bits. The comparison after the
    // loop proves that none of these wrote anything.
    for (const std::uint32_t first : {2879u, 2880u, 0xFFFFFFFFu}) {
        const dos::AbsoluteReadStatus past = dos::absoluteWrite(drive('A'), dos::DiskIoPacket{first, 2, two});
        EXPECT_FALSE(past.ok) << first;
        EXPECT_EQ(past.status, 0x0408) << first;
    }
    // Three sectors need 1536 bytes and the buffer has 1024.
    EXPECT_FALSE(dos::absoluteWrite(drive('A'), dos::DiskIoPacket{0, 3, two}).ok) << "a buffer smaller than the count";
    EXPECT_TRUE(vorn_test::readBytes(image) == expected);
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

// Every change made through the file services is on the volume as soon as
// the service returns: absolute reads see it without the file being closed.
TEST(DosAbsoluteReadForms, SeeFileServiceChangesAtOnce) {
    TestEnvironment env;
    const fs::path image = env.makeImage("f.img", {"-F", "12"}, 1440);
    env.addDrive('a', image);
    startDosOrFail();
    const dos::DosResult<dos::DriveParameterBlock> dpbResult = dos::getDriveParameters(drive('A'));
    ASSERT_TRUE(dpbResult.ok());
    const std::vector<std::uint8_t> dpb(dpbResult->begin(), dpbResult->end());
    // The places to look at come from the parameter block: the root directory, the first data
    // sector and the first FAT sector.
    const std::uint16_t rootSector = word(dpb, 0x11), dataSector = word(dpb, 0x0B), fatSector = word(dpb, 0x06);
    // Reads through the small form into a new buffer on each call, so earlier results stay as they
    // were and must be fetched again to see a change. It returns a value, which rules out ASSERT_
    // macros inside.
    auto sectors = [](std::uint32_t first, std::uint16_t count) {
        std::vector<std::uint8_t> buffer(std::size_t{count} * 512);
        const dos::AbsoluteReadStatus s =
            dos::absoluteRead(drive('A'), count, static_cast<std::uint16_t>(first), buffer);
        EXPECT_TRUE(s.ok) << s.status;
        return buffer;
    };

    const dos::DosResult<dos::FileHandle> h = dos::createFile("A:\\SEEN.TXT", 0);
    ASSERT_TRUE(h.ok());
    std::vector<std::uint8_t> root = sectors(rootSector, 1);
    // A directory entry stores the name padded to 8 characters and the extension in 3, without the
    // dot. On the empty volume the new file takes the first entry.
    EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "SEEN    TXT");
    // The file was created with attribute 0, yet the entry carries the archive bit.
    EXPECT_EQ(root[11], dos::attrArchive);

    // 1300 bytes take three clusters of 512.
    std::vector<std::uint8_t> data(1300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    ASSERT_EQ(*dos::writeFile(*h, data), data.size());
    root = sectors(rootSector, 1);
    // Bytes 26 and 27 of a directory entry hold the first cluster. The size follows at 28 as 32
    // bits; its low word is enough for 1300.
    const std::uint16_t start = word(root, 26);
    ASSERT_GE(start, 2);
    EXPECT_EQ(word(root, 28), data.size());
    // The chain in the FAT (12-bit), then the data in the clusters it names.
    const std::vector<std::uint8_t> fat = sectors(fatSector, 9);
    auto entry = [&](std::uint32_t k) { return vorn_test::fat_image::tableEntry(fat, 0, true, k); };
    std::vector<std::uint8_t> seen;
    // Follows the chain until enough bytes are collected: three clusters give 1536. Because `seen`
    // grows on each pass, even a chain that loops back on itself ends.
    for (std::uint32_t k = start; seen.size() < data.size(); k = entry(k)) {
        // Numbers 0 and 1 name no data cluster and FF8h upwards ends a chain, so a chain shorter
        // than the file fails here instead of reading a wrong sector.
        ASSERT_TRUE(k >= 2 && k < 0xFF8) << k;
        // Cluster 2 is the first data sector, and a cluster is one sector on this floppy, so
        // cluster k is at dataSector + k - 2.
        const std::vector<std::uint8_t> cluster = sectors(dataSector + k - 2, 1);
        seen.insert(seen.end(), cluster.begin(), cluster.end());
    }
    // Cuts off the 236 bytes of the last cluster that lie past the end of the file.
    seen.resize(data.size());
    EXPECT_TRUE(seen == data);
    // The second FAT copy directly follows the 9 sectors of the first. Both must be current while
    // the file is still open.
    const std::vector<std::uint8_t> fat2 = sectors(fatSector + 9, 9);
    EXPECT_TRUE(fat == fat2) << "the FAT copies differ";

    ASSERT_TRUE(dos::closeFile(*h).ok());
    ASSERT_TRUE(dos::deleteFile("A:\\SEEN.TXT").ok());
    root = sectors(rootSector, 1);
    // E5h in the first byte of the name marks a deleted entry; the rest of the entry is not
    // checked.
    EXPECT_EQ(root[0], 0xE5);
    const std::vector<std::uint8_t> freed = sectors(fatSector, 9);
    // The file was the only one on the volume, so its three clusters are expected side by side
    // from `start`. A zero entry means the cluster is free again.
    for (std::uint32_t k = start; k < start + 3u; ++k) {
        EXPECT_EQ(vorn_test::fat_image::tableEntry(freed, 0, true, k), 0) << "cluster " << k;
    }
}

}  // namespace
