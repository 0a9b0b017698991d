// SPDX-License-Identifier: MIT
// vornfs: what a mount refuses (the table, links, a volume without a table),
// the lock that keeps the other programs out, the names and bytes it writes
// as mtools reads them, and the chains that truncation, overwriting and
// removal of an open file keep in the table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ondisk/bytes.h"
#include "tests/support/case_names.h"
#include "tests/support/fat32_image.h"
#include "tests/support/fat_image.h"
#include "tests/support/mounted_volume.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::FatImage;
using vorn_test::rows_by_name::PrintTo;

#define SKIP_WITHOUT_FUSE() \
    if (const std::optional<std::string> why = vorn_test::fuseUnavailable()) GTEST_SKIP() << *why

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// errno of a call that is to fail, 0 when it succeeded.
template <class Call>
int failure(Call call) {
    errno = 0;
    return call() == 0 ? 0 : errno;
}

vorn_test::ProcessResult unquenz(vorn_test::TestEnvironment& env, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{vorn_test::programPath("unquenz").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return env.run(argv);
}

class VornfsMount : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> why = vorn_test::fuseUnavailable()) GTEST_SKIP() << *why;
        image = env.makeImage("a.img", {"-F", "16"}, 16384);
        env.addDrive('A', image);
        env.putFile("A:/KEEP.TXT", "kept");
    }
    vorn_test::TestEnvironment env;
    fs::path image;
};

TEST_F(VornfsMount, RefusesReadWriteWithoutTableUnlessTold) {
    vorn_test::MountedVolume refused(env, "A:", env.path("mnt"));
    EXPECT_FALSE(refused.started());
    EXPECT_EQ(refused.failure().exitCode, 3);
    EXPECT_NE(refused.failure().err.find("has no Vorn File Table"), std::string::npos) << refused.failure().err;
    EXPECT_FALSE(env.exists("A:/VORNFILE.TAB"));
    const std::vector<std::uint8_t> untouched = vorn_test::readBytes(image);
    {
        vorn_test::MountedVolume readOnly(env, "A:", env.path("mnt"), {"-o", "ro"});
        ASSERT_TRUE(readOnly.started()) << readOnly.failure().err;
        EXPECT_EQ(readText(readOnly.root() / "keep.txt"), "kept");  // 8.3 names in any case
        EXPECT_EQ(failure([&] { return ::unlink((readOnly.root() / "KEEP.TXT").c_str()); }), EROFS);
        EXPECT_EQ(readOnly.unmount(), 0);
    }
    EXPECT_TRUE(vorn_test::readBytes(image) == untouched);  // not a byte written
    {
        vorn_test::MountedVolume unprotected(env, "A:", env.path("mnt"), {"-o", "unprotected"});
        ASSERT_TRUE(unprotected.started()) << unprotected.failure().err;
        writeText(unprotected.root() / "new.txt", "new");
        EXPECT_EQ(unprotected.unmount(), 0);
    }
    EXPECT_FALSE(env.exists("A:/VORNFILE.TAB"));
    EXPECT_EQ(env.readFile("A:/NEW.TXT"), "new");
    recovery_check::expectClean(image);
}

TEST_F(VornfsMount, TableAndLinksRefusedOtherProgramsLockedOut) {
    vorn_test::MountedVolume mount(env, image.string(), env.path("mnt"), {"-o", "create_table"});
    ASSERT_TRUE(mount.started()) << mount.failure().err;
    const fs::path table = mount.root() / "VORNFILE.TAB";
    ASSERT_TRUE(fs::exists(table));
    EXPECT_EQ(failure([&] { return ::unlink(table.c_str()); }), EPERM);
    EXPECT_EQ(failure([&] { return ::rename(table.c_str(), (mount.root() / "T").c_str()); }), EPERM);
    EXPECT_EQ(failure([&] { return ::truncate(table.c_str(), 0); }), EPERM);
    EXPECT_EQ(failure([&] { return ::chmod(table.c_str(), 0644); }), EPERM);
    writeText(mount.root() / "other.txt", "x");
    EXPECT_EQ(failure([&] { return ::rename((mount.root() / "other.txt").c_str(), table.c_str()); }), EPERM);
    EXPECT_EQ(failure([&] { return ::symlink("x", (mount.root() / "l").c_str()); }), EPERM);
    EXPECT_EQ(failure([&] { return ::link(table.c_str(), (mount.root() / "h").c_str()); }), EPERM);
    EXPECT_EQ(failure([&] { return ::mkfifo((mount.root() / "f").c_str(), 0644); }), EPERM);

    const vorn_test::ProcessResult quenz =
        env.run({vorn_test::programPath("quenz").string(), "A:\\KEEP.TXT"}, "", {"VORN_LOCK_WAIT=0"});
    EXPECT_EQ(quenz.exitCode, 2);
    EXPECT_EQ(quenz.out, "Drive A: is in use by another program; nothing was done.\n");
    const vorn_test::ProcessResult ulmek =
        env.run({vorn_test::programPath("ulmek").string(), "A:"}, "", {"VORN_LOCK_WAIT=0"});
    EXPECT_EQ(ulmek.exitCode, 2);
    // FAT16's clean-shutdown bit is clear while mounted.
    const recovery_check::Layout g = FatImage(image).layout();
    const auto fat1 = [&] {
        return dos::load16(vorn_test::readBytes(image).data() + std::size_t{g.reservedSectors} * g.bytesPerSector + 2);
    };
    EXPECT_EQ(fat1() & 0x8000, 0);
    EXPECT_EQ(mount.unmount(), 0);
    EXPECT_EQ(fat1() & 0x8000, 0x8000);
    recovery_check::expectClean(image);
}

// Names as mtools reads them: long names with unique, well-formed aliases;
// data at any offset, the gaps zeros; folders, renames and attributes.
TEST_F(VornfsMount, WritesWhatMtoolsReads) {
    {
        vorn_test::MountedVolume mount(env, "A:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const fs::path root = mount.root();
        fs::create_directory(root / "My Documents");
        writeText(root / "My Documents" / "Annual Report 2024.txt", "report");
        writeText(root / "My Documents" / "Annual Report 2025.txt", "report 2");
        writeText(root / "readme.txt", "lower");
        const int fd = ::open((root / "gaps.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, "end", 3, 70000), 3);
        EXPECT_EQ(::pwrite(fd, "mid", 3, 10), 3);
        ::close(fd);
        fs::create_directory(root / "Target");
        fs::rename(root / "readme.txt", root / "Target" / "Read Me.txt");
        fs::create_directory(root / "Folder");
        writeText(root / "Folder" / "in.txt", "inside");
        fs::rename(root / "Folder", root / "Target" / "Moved Folder");  // its ".." follows
        fs::permissions(root / "KEEP.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(fs::file_size(root / "gaps.bin"), 70003u);
        EXPECT_EQ(readText(root / "my documents" / "ANNUAL~1.TXT"), "report");
        EXPECT_EQ(failure([&] { return ::rmdir((root / "Target").c_str()); }), ENOTEMPTY);
        EXPECT_EQ(mount.unmount(), 0);
    }
    recovery_check::expectClean(image);
    EXPECT_EQ(env.list("A:/MYDOCU~1"), (std::vector<std::string>{"ANNUAL~1.TXT", "ANNUAL~2.TXT"}));
    EXPECT_EQ(env.readFile("A:/MYDOCU~1/ANNUAL~2.TXT"), "report 2");
    EXPECT_EQ(env.readFile("A:/TARGET/README~1.TXT"), "lower");
    EXPECT_EQ(env.readFile("A:/TARGET/MOVEDF~1/IN.TXT"), "inside");
    const std::string gaps = env.readFile("A:/GAPS.BIN");
    std::string expected(70003, '\0');
    expected.replace(10, 3, "mid");
    expected.replace(70000, 3, "end");
    EXPECT_TRUE(gaps == expected);
    const vorn_test::ProcessResult attrib = env.run({"mattrib", "A:/KEEP.TXT"});
    EXPECT_NE(attrib.out.find("R"), std::string::npos) << attrib.out;
    const vorn_test::ProcessResult named = env.run({"mdir", "-a", "A:/MYDOCU~1"});
    EXPECT_NE(named.out.find("Annual Report 2024.txt"), std::string::npos) << named.out;
}

// Truncation, O_TRUNC, a rename over a file and a file removed while open:
// every chain let go of is in the table, and unquenz brings the old bytes back.
TEST_F(VornfsMount, OverwrittenAndOpenRemovedFilesKeepTheirChains) {
    const std::string big(5000, 'b');
    {
        vorn_test::MountedVolume mount(env, "A:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const fs::path root = mount.root();
        writeText(root / "trunc.txt", big);
        writeText(root / "trunc.txt", "short");  // O_TRUNC
        writeText(root / "old.txt", "old bytes");
        writeText(root / "new.txt", "new bytes");
        fs::rename(root / "new.txt", root / "old.txt");
        writeText(root / "open.txt", "open bytes");
        const int fd = ::open((root / "open.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        fs::remove(root / "open.txt");
        writeText(root / "after.txt", std::string(20000, 'a'));  // would take freed clusters
        char buffer[16] = {};
        EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 10);
        EXPECT_EQ(std::string(buffer, 10), "open bytes");
        ::close(fd);
        EXPECT_EQ(readText(root / "old.txt"), "new bytes");
        EXPECT_EQ(mount.unmount(), 0);
    }
    recovery_check::expectClean(image);
    const fs::path out = env.path("out");
    fs::create_directories(out);
    // The old name of the renamed file is left erased, its clusters live
    // under the new name: the one entry unquenz reports not recoverable.
    const vorn_test::ProcessResult back = unquenz(env, {"A:\\", "/ALL", "/TO:" + out.string()});
    const std::size_t line = back.out.find("\nNEW.TXT ");
    ASSERT_NE(line, std::string::npos) << back.out;
    EXPECT_NE(back.out.substr(line, back.out.find('\n', line + 1) - line).find("not recoverable"), std::string::npos)
        << back.out;
    EXPECT_EQ(readText(out / "trunc.txt"), big) << back.out;
    EXPECT_EQ(readText(out / "old.txt"), "old bytes") << back.out;
    EXPECT_EQ(readText(out / "open.txt"), "open bytes") << back.out;
}

// A file written request after request and left open, and a removal: each
// reaches the image within a second, with no further request.
TEST_F(VornfsMount, HeldWritesReachTheImageWithinASecond) {
    vorn_test::MountedVolume mount(env, "A:", env.path("mnt"), {"-o", "create_table"});
    ASSERT_TRUE(mount.started()) << mount.failure().err;
    const int fd = ::open((mount.root() / "LOG.TXT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    std::string written;
    for (int i = 0; i < 3; ++i) {
        const std::string line(3000, static_cast<char>('a' + i));
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        written += line;
    }
    ::sleep(3);
    EXPECT_TRUE(env.readFile("A:/LOG.TXT") == written);  // mtools reads beside the mount, as nothing else may
    // A removal is held the same way.
    fs::remove(mount.root() / "KEEP.TXT");
    ::sleep(3);
    EXPECT_FALSE(env.exists("A:/KEEP.TXT"));
    ::close(fd);
    EXPECT_EQ(mount.unmount(), 0);
    recovery_check::expectClean(image);
}

// An archive unpacked sets the times and the mode of each file it has just
// written, its writes still held: those set stay, seen through the mount
// and in the entry on the image afterwards, with the size; a write after
// them dates the file anew; a file written and removed at once comes back.
TEST_F(VornfsMount, TimesAndModesSetOverHeldWritesStay) {
    std::tm local{};
    local.tm_year = 2020 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 6;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 10;  // even: FAT keeps two-second times
    local.tm_isdst = -1;
    const std::time_t dated = std::mktime(&local);
    const timespec times[2] = {{dated, 0}, {dated, 0}};
    const std::uint16_t datedTime = static_cast<std::uint16_t>(7 << 11 | 8 << 5 | 10 / 2);
    const std::uint16_t datedDate = static_cast<std::uint16_t>((2020 - 1980) << 9 | 5 << 5 | 6);
    {
        vorn_test::MountedVolume mount(env, "A:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const fs::path root = mount.root();
        writeText(root / "DATED.TXT", "dated bytes");
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "DATED.TXT").c_str(), times, 0), 0);
        ASSERT_EQ(::chmod((root / "DATED.TXT").c_str(), 0444), 0);
        writeText(root / "REDATED.TXT", "first ");
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "REDATED.TXT").c_str(), times, 0), 0);
        std::ofstream(root / "REDATED.TXT", std::ios::binary | std::ios::app) << "second";
        writeText(root / "gone.txt", "gone bytes");
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "gone.txt").c_str(), times, 0), 0);
        fs::remove(root / "gone.txt");
        struct stat st {};
        ASSERT_EQ(::stat((root / "DATED.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, dated);
        EXPECT_EQ(st.st_mode & 0222, 0u);
        EXPECT_EQ(st.st_size, 11);
        EXPECT_EQ(mount.unmount(), 0);
    }
    recovery_check::expectClean(image);
    const FatImage after(image);
    bool seen = false;
    bool redated = false;
    for (const recovery_check::Entry& e : after.directory(0, "")) {
        if (e.bytes[0] == 0xE5 || e.attributes() == 0x0F) continue;
        if (e.path == "DATED.TXT") {
            seen = true;
            EXPECT_EQ(dos::load16(e.bytes.data() + 22), datedTime);
            EXPECT_EQ(dos::load16(e.bytes.data() + 24), datedDate);
            EXPECT_EQ(e.attributes() & 0x01, 0x01);
            EXPECT_EQ(e.size(), 11u);
        }
        if (e.path == "REDATED.TXT") {
            redated = true;
            EXPECT_NE(dos::load16(e.bytes.data() + 24), datedDate);
        }
    }
    EXPECT_TRUE(seen && redated);
    EXPECT_EQ(env.readFile("A:/DATED.TXT"), "dated bytes");
    EXPECT_EQ(env.readFile("A:/REDATED.TXT"), "first second");
    const fs::path out = env.path("out");
    fs::create_directories(out);
    const vorn_test::ProcessResult back = unquenz(env, {"A:\\", "/ALL", "/TO:" + out.string()});
    EXPECT_EQ(readText(out / "gone.txt"), "gone bytes") << back.out;
}

// A FAT32 volume: the root grows as a cluster chain past its first
// cluster and is changed anywhere along it, a subfolder of the root names it
// as cluster 0, the clean-shutdown bit is clear while mounted, and FSInfo's
// free count and hint describe the FAT at the end.
TEST(VornfsFat32, RootChainFsInfoAndCleanShutdown) {
    SKIP_WITHOUT_FUSE();
    namespace f32 = vorn_test::fat32_image;
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("big.img", {"-F", "32", "-s", "1"}, 524288);
    env.addDrive('A', image);
    const auto shutdownBits = [&] {
        const vorn_test::ImageBytes bytes = vorn_test::ImageBytes::read(image);
        return f32::fatEntry(bytes, f32::layoutOf(bytes), 1) & 0x08000000;
    };
    ASSERT_EQ(shutdownBits(), 0x08000000u);
    const std::string gone(5000, 'g');
    {
        vorn_test::MountedVolume mount(env, "A:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const fs::path root = mount.root();
        for (int i = 0; i < 40; ++i) writeText(root / ("A file with a long name " + std::to_string(i) + ".txt"), "x");
        fs::create_directory(root / "Sub Folder");
        fs::create_directory(root / "Empty Folder");
        writeText(root / "Sub Folder" / "inner.txt", "inner");
        writeText(root / "Removed File.bin", gone);
        fs::rename(root / "A file with a long name 3.txt", root / "Sub Folder" / "moved.txt");
        fs::rename(root / "A file with a long name 4.txt", root / "Renamed in the root.txt");
        fs::remove(root / "Empty Folder");
        fs::remove(root / "Removed File.bin");
        // A folder above cluster 65,535, moved into another: its ".." names
        // the new parent with both words.
        writeText(root / "filler.bin", std::string(std::size_t{66000} * 512, 'f'));
        fs::create_directory(root / "High Folder");
        writeText(root / "High Folder" / "high.txt", "high");
        fs::rename(root / "High Folder", root / "Sub Folder" / "High Folder");
        EXPECT_EQ(readText(root / "a file with a long name 39.txt"), "x");
        EXPECT_EQ(readText(root / "SUBFOL~1" / "moved.txt"), "x");
        EXPECT_EQ(shutdownBits(), 0u);
        struct statvfs st {};
        ASSERT_EQ(::statvfs(root.c_str(), &st), 0);
        const vorn_test::ImageBytes bytes = vorn_test::ImageBytes::read(image);
        const f32::Layout l = f32::layoutOf(bytes);
        EXPECT_EQ(st.f_blocks, l.clusterCount());
        std::uint32_t free = 0;
        for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) free += f32::link(bytes, l, k) == 0;
        EXPECT_EQ(st.f_bfree, free);
        EXPECT_EQ(mount.unmount(), 0);
    }
    EXPECT_EQ(shutdownBits(), 0x08000000u);
    const vorn_test::ProcessResult check = vorn_test::fsck(image);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("Free cluster summary"), std::string::npos) << check.out;
    {
        const vorn_test::ImageBytes bytes = vorn_test::ImageBytes::read(image);
        const f32::Layout l = f32::layoutOf(bytes);
        std::uint32_t free = 0;
        std::uint32_t highestTaken = 0;
        for (std::uint32_t k = 2; k <= l.lastCluster(); ++k) {
            if (f32::link(bytes, l, k) == 0)
                ++free;
            else
                highestTaken = k;
        }
        const f32::FsInfo info = f32::fsInfoOf(bytes, l);
        EXPECT_EQ(info.freeCount, free);
        EXPECT_GT(info.nextFree, highestTaken);
        EXPECT_LE(info.nextFree, l.lastCluster());
        EXPECT_GT(f32::chainOf(bytes, l, l.rootCluster).size(), 1u);
        const std::optional<f32::Entry> table = f32::findEntry(bytes, l, "VORNFILE.TAB");
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->size(), l.fatBytes());
        const std::optional<f32::Entry> sub = f32::findEntry(bytes, l, "SUBFOL~1");
        ASSERT_TRUE(sub.has_value());
        const std::vector<f32::Entry> slots = f32::directorySlots(bytes, l, sub->start());
        ASSERT_GE(slots.size(), 2u);
        EXPECT_EQ(slots[1].name11(), "..         ");
        EXPECT_EQ(slots[1].start(), 0u);
        const std::optional<f32::Entry> high = f32::findEntry(bytes, l, "SUBFOL~1/HIGHFO~1");
        ASSERT_TRUE(high.has_value());
        EXPECT_GT(high->start(), 0xFFFFu);
        const std::vector<f32::Entry> highSlots = f32::directorySlots(bytes, l, high->start());
        ASSERT_GE(highSlots.size(), 2u);
        EXPECT_EQ(highSlots[1].start(), sub->start());
    }
    EXPECT_EQ(env.readFile("A:/SUBFOL~1/HIGHFO~1/HIGH.TXT"), "high");
    EXPECT_EQ(env.readFile("A:/SUBFOL~1/MOVED.TXT"), "x");
    EXPECT_EQ(env.readFile("A:/RENAME~1.TXT"), "x");
    const vorn_test::ProcessResult listed = env.run({"mdir", "-a", "A:/"});
    EXPECT_NE(listed.out.find("A file with a long name 39.txt"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("Empty Folder"), std::string::npos) << listed.out;
    const fs::path out = env.path("out");
    fs::create_directories(out);
    const vorn_test::ProcessResult back = unquenz(env, {"A:\\REMOVE~1.BIN", "/ALL", "/TO:" + out.string()});
    ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
    EXPECT_EQ(readText(out / "Removed File.bin"), gone);
}

// A volume that starts 63 sectors into its image, by -o offset= and by the
// drive table's offset=; the owner, group and permissions the options give.
TEST(VornfsOptions, OffsetOwnerAndMask) {
    SKIP_WITHOUT_FUSE();
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("hd.img", {"--offset", "63", "-F", "12"}, 1440);
    env.addDrive('O', image, "offset=32256");
    env.putFile("O:/HI.TXT", "hi");
    {
        vorn_test::MountedVolume mount(env, image.string(), env.path("mnt"),
                                       {"-o", "ro,offset=32256,uid=1234,gid=4321,umask=027"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        struct stat st {};
        ASSERT_EQ(::stat((mount.root() / "HI.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(readText(mount.root() / "HI.TXT"), "hi");
        EXPECT_EQ(mount.unmount(), 0);
    }
    vorn_test::MountedVolume byLetter(env, "O:", env.path("mnt"), {"-o", "ro"});
    ASSERT_TRUE(byLetter.started()) << byLetter.failure().err;
    EXPECT_EQ(readText(byLetter.root() / "hi.txt"), "hi");
    EXPECT_EQ(byLetter.unmount(), 0);
}

// Long names found in any case after creations, renames and removals in
// one directory (names looked up without walking it).
TEST_F(VornfsMount, LongNamesFoundAfterEveryChange) {
    vorn_test::MountedVolume mount(env, "A:", env.path("mnt"), {"-o", "create_table"});
    ASSERT_TRUE(mount.started()) << mount.failure().err;
    const fs::path d = mount.root() / "Many Names";
    fs::create_directory(d);
    for (int i = 1; i <= 60; ++i) writeText(d / ("Name " + std::to_string(i) + ".txt"), std::to_string(i));
    fs::rename(d / "Name 5.txt", d / "Other 5.txt");
    fs::rename(d / "Name 8.txt", d / "Name 9.txt");  // over another
    fs::remove(d / "Name 6.txt");
    EXPECT_EQ(readText(mount.root() / "MANY NAMES" / "NAME 7.TXT"), "7");
    EXPECT_EQ(readText(d / "other 5.TXT"), "5");
    EXPECT_EQ(readText(d / "name 9.txt"), "8");
    for (const char* gone : {"Name 5.txt", "Name 6.txt", "Name 8.txt"}) EXPECT_FALSE(fs::exists(d / gone)) << gone;
    writeText(d / "Name 6.txt", "again");
    EXPECT_EQ(readText(d / "NAME 6.TXT"), "again");
    std::size_t listed = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(d)) ++listed;
    EXPECT_EQ(listed, 59u);
    EXPECT_EQ(mount.unmount(), 0);
    recovery_check::expectClean(image);
}

// Clusters a file erased through quenz left recorded in the table, taken
// by a file written through the mount: their table entries are cleared, so
// the table leads into no live file's bytes.
TEST_F(VornfsMount, ClustersTakenAreClearedFromTheTable) {
    const std::uint32_t cluster = FatImage(image).layout().bytesPerCluster();
    env.putFile("A:/OLD.BIN", std::string(40 * cluster, 'o'));
    ASSERT_EQ(recovery_check::runQuenz(env, {"A:\\OLD.BIN"}).exitCode, 0);
    const std::uint32_t start = FatImage(image).directory(0, "")[1].start();
    {
        vorn_test::MountedVolume mount(env, "A:", env.path("mnt"));
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        struct statvfs free {};
        ASSERT_EQ(::statvfs(mount.root().c_str(), &free), 0);
        // Every free cluster, the erased file's too.
        writeText(mount.root() / "FILL.BIN", std::string(free.f_bfree * cluster, 'n'));
        EXPECT_EQ(mount.unmount(), 0);
    }
    const FatImage after(image);
    const recovery_check::Bytes table = after.table();
    ASSERT_EQ(table.size(), after.layout().tableSize());
    ASSERT_NE(after.link(start), 0u);
    for (std::uint32_t k = 2; k <= after.layout().clusterCount + 1; ++k) {
        if (after.link(k) != 0) {
            EXPECT_EQ(recovery_check::linkIn(table.data(), k, after.layout().fat12), 0u) << k;
        }
    }
    recovery_check::expectClean(image);
}

// A folder grows by the cluster at the mount's cursor, as a file does, not
// by a free one near its end: a file removed just before, whose clusters
// lie apart (another file was written between its two halves), is found by
// the table alone, and its clusters stay as they were for unquenz.
struct GrowthCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

class VornfsFolderGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(VornfsFolderGrowth, TakesTheCursorsClusterNotOneJustFreed) {
    SKIP_WITHOUT_FUSE();
    namespace fi = vorn_test::fat_image;
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", GetParam().mkfs, GetParam().kib);
    env.addDrive('A', image);
    const std::uint32_t cluster = FatImage(image).layout().bytesPerCluster();
    const std::string halves = std::string(cluster, 'r') + std::string(cluster, 'R');
    const std::string between(cluster, 'b');
    {
        vorn_test::MountedVolume mount(env, "A:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const fs::path root = mount.root();
        fs::create_directory(root / "FOLDER");
        fs::create_directory(root / "Sub Folder");
        const int fd = ::open((root / "Sub Folder" / "Apart.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, halves.data(), cluster), static_cast<ssize_t>(cluster));
        writeText(root / "Sub Folder" / "Between.bin", between);
        ASSERT_EQ(::write(fd, halves.data() + cluster, cluster), static_cast<ssize_t>(cluster));
        ASSERT_EQ(::close(fd), 0);
        writeText(root / "AFTER.BIN", "after");
        fs::remove_all(root / "Sub Folder");
        // Four slots a name: the folder outgrows its first cluster.
        for (std::uint32_t i = 0; i < cluster / 128 + 2; ++i)
            writeText(root / "FOLDER" / ("A long name to grow the folder " + std::to_string(i) + ".txt"), "g");
        EXPECT_EQ(mount.unmount(), 0);
    }
    recovery_check::expectClean(image);
    const fi::Bytes bytes = vorn_test::readBytes(image);
    const fi::Layout l = fi::layoutOf(bytes);
    const std::optional<fi::DirectoryEntry> folder = fi::findEntry(bytes, l, "FOLDER");
    const std::optional<fi::DirectoryEntry> after = fi::findEntry(bytes, l, "AFTER.BIN");
    ASSERT_TRUE(folder && after);
    const std::vector<std::uint32_t> chain = fi::chainOf(bytes, l, folder->startCluster());
    ASSERT_GT(chain.size(), 1u);
    for (std::size_t i = 1; i < chain.size(); ++i) EXPECT_GT(chain[i], after->startCluster()) << i;
    const fs::path out = env.path("out");
    fs::create_directories(out);
    const vorn_test::ProcessResult back = unquenz(env, {"A:\\", "/ALL", "/TO:" + out.string()});
    ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
    EXPECT_EQ(readText(out / "Sub Folder" / "Apart.bin"), halves) << back.out;
    EXPECT_EQ(readText(out / "Sub Folder" / "Between.bin"), between) << back.out;
}

INSTANTIATE_TEST_SUITE_P(Volumes, VornfsFolderGrowth,
                         ::testing::Values(GrowthCase{"Fat12", {"-F", "12"}, 1440},
                                           GrowthCase{"Fat16", {"-F", "16", "-s", "1"}, 2600},
                                           GrowthCase{"Fat32", {"-F", "32", "-s", "1"}, 36000}),
                         vorn_test::caseName<GrowthCase>);

}  // namespace
