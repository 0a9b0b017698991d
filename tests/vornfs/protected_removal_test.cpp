// SPDX-License-Identifier: MIT
// vornfs: removals through the mount record their chains as quenz does
// (the same deletes leave byte-identical tables), and a source tree copied
// onto a mount and removed with rm -rf comes back whole through unquenz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ondisk/bytes.h"
#include "tests/support/case_names.h"
#include "tests/support/fat32_image.h"
#include "tests/support/mounted_volume.h"
#include "tests/support/recovery_check.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using recovery_check::Bytes;
using recovery_check::FatImage;
using recovery_check::Filler;
using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

#define SKIP_WITHOUT_FUSE() \
    if (const std::optional<std::string> why = vorn_test::fuseUnavailable()) GTEST_SKIP() << *why

// The first FAT copy's bytes.
Bytes firstFat(const FatImage& image) {
    const recovery_check::Layout& g = image.layout();
    const auto at =
        image.bytes().begin() + static_cast<std::ptrdiff_t>(std::size_t{g.reservedSectors} * g.bytesPerSector);
    return Bytes(at, at + static_cast<std::ptrdiff_t>(g.tableSize()));
}

// On FAT32, mtools takes clusters from FSInfo's next-free hint on, past
// the gaps; with the hint unknown it starts at the volume's first cluster.
void forgetNextFree(const fs::path& image) {
    if (!FatImage(image).layout().fat32) return;
    const vorn_test::ImageBytes bytes = vorn_test::ImageBytes::read(image);
    const vorn_test::fat32_image::Layout l = vorn_test::fat32_image::layoutOf(bytes);
    std::uint8_t unknown[4];
    dos::store32(unknown, 0xFFFFFFFF);
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(std::uint64_t{l.fsInfoSector} * l.bytesPerSector + 492));
    file.write(reinterpret_cast<const char*>(unknown), sizeof unknown);
    ASSERT_TRUE(file.good());
}

struct AgreementCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
    std::string victim;  // the file both remove, from the root ("DOCS/X.TXT")
    bool fragmented;     // the victim's clusters lie in gaps left by removed files
};

class TableAgreement : public ::testing::TestWithParam<AgreementCase> {};

// The same removal through quenz on one copy of the image and through the
// mount on another: the tables and the FATs come out byte for byte alike.
TEST_P(TableAgreement, SameTableAsQuenz) {
    SKIP_WITHOUT_FUSE();
    const AgreementCase& c = GetParam();
    vorn_test::TestEnvironment env;
    Filler filler(env);
    const fs::path image = env.makeImage("a.img", c.mkfs, c.kib);
    env.addDrive('A', image);
    const std::uint32_t cluster = FatImage(image).layout().bytesPerCluster();
    filler.tool({"mmd", "A:/DOCS"});
    filler.put("A:/", {{"ONE.TXT", 100}, {"EMPTY.TXT", 0}});
    if (c.fragmented) {
        filler.makeGaps("A:/PADS", 3, cluster);
        forgetNextFree(image);
    }
    filler.put("A:/DOCS", {{"X.TXT", 3 * cluster - 10}, {"Y.TXT", 2 * cluster}});
    // The table, built by quenz (a name it does not find erases nothing).
    ASSERT_EQ(recovery_check::runQuenz(env, {"A:\\NOSUCH.TXT"}).exitCode, 1);
    const fs::path copy = env.path("b.img");
    ASSERT_EQ(env.run({"cp", "--sparse=always", image.string(), copy.string()}).exitCode, 0);
    if (c.fragmented) {
        ASSERT_GT(FatImage(image).fragmentedFiles(), 0u);
    }

    std::string dosPath = "A:\\" + c.victim;
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    const vorn_test::ProcessResult erased = recovery_check::runQuenz(env, {dosPath});
    ASSERT_EQ(erased.exitCode, 0) << erased.out << erased.err;

    {
        vorn_test::MountedVolume mount(env, copy.string(), env.path("mnt"));
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        ASSERT_TRUE(fs::exists(mount.root() / c.victim));
        fs::remove(mount.root() / c.victim);
        EXPECT_FALSE(fs::exists(mount.root() / c.victim));
        EXPECT_EQ(mount.unmount(), 0);
    }
    const FatImage byQuenz(image);
    const FatImage byMount(copy);
    EXPECT_EQ(byMount.table(), byQuenz.table());
    EXPECT_EQ(firstFat(byMount), firstFat(byQuenz));
    EXPECT_FALSE(byMount.file(c.victim).has_value());
    recovery_check::expectClean(image);
    recovery_check::expectClean(copy);
}

INSTANTIATE_TEST_SUITE_P(
    Deletes, TableAgreement,
    ::testing::Values(AgreementCase{"Fat12OneCluster", {"-F", "12"}, 1440, "ONE.TXT", false},
                      AgreementCase{"Fat12Fragmented", {"-F", "12"}, 1440, "DOCS/X.TXT", true},
                      AgreementCase{"Fat16Subfolder", {"-F", "16"}, 16384, "DOCS/Y.TXT", false},
                      AgreementCase{"Fat16Fragmented", {"-F", "16"}, 16384, "DOCS/X.TXT", true},
                      AgreementCase{"Fat16Empty", {"-F", "16"}, 16384, "EMPTY.TXT", false},
                      AgreementCase{"Fat32OneCluster", {"-F", "32"}, 524288, "ONE.TXT", false},
                      AgreementCase{"Fat32Subfolder", {"-F", "32", "-s", "1"}, 524288, "DOCS/Y.TXT", false},
                      AgreementCase{"Fat32Fragmented", {"-F", "32", "-s", "1"}, 524288, "DOCS/X.TXT", true},
                      AgreementCase{"Fat32Empty", {"-F", "32"}, 524288, "EMPTY.TXT", false}),
    caseName<AgreementCase>);

// A project of one library from the untarred tree, built on the mount.
const std::string buildScript =
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(onmount CXX)\n"
    "set(CMAKE_CXX_STANDARD 20)\n"
    "include_directories(${CMAKE_CURRENT_SOURCE_DIR}/..)\n"
    "add_subdirectory(../ondisk ondisk)\n";

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// A source tree untarred onto the mount and compared there and through
// mtools, a library of it built there with cmake, then all removed with
// rm -rf on a second mount: unquenz /ALL brings every file back with its
// name and bytes, the build's too, and the volume is clean throughout.
struct WorkloadCase {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint64_t kib;
};

class VornfsWorkload : public ::testing::TestWithParam<WorkloadCase> {};

TEST_P(VornfsWorkload, SourceTreeRemovedAndRecovered) {
    SKIP_WITHOUT_FUSE();
    const WorkloadCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("hd.img", c.mkfs, c.kib);
    env.addDrive('C', image);
    const fs::path tree = env.path("tree");
    fs::create_directories(tree);
    const fs::path archive = env.path("tree.tar");
    ASSERT_EQ(
        env.run({"tar", "-C", VORN_SOURCE_DIR, "-cf", archive.string(), "ondisk", "storage", "volume", "quenz", "docs"})
            .exitCode,
        0);
    ASSERT_EQ(env.run({"tar", "-C", tree.string(), "-xf", archive.string()}).exitCode, 0);
    {
        vorn_test::MountedVolume mount(env, "C:", env.path("mnt"), {"-o", "create_table"});
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        const vorn_test::ProcessResult untar = env.run({"tar", "-C", mount.root().string(), "-xf", archive.string()});
        ASSERT_EQ(untar.exitCode, 0) << untar.err;
        const vorn_test::ProcessResult same =
            env.run({"diff", "-r", tree.string(), mount.root().string(), "-x", "VORNFILE.TAB"});
        EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
        // A build on the mount: cmake writes, renames and rewrites files
        // there as on any folder, and the compiler and archiver write the
        // library.
        const fs::path top = mount.root() / "top";
        fs::create_directories(top);
        writeText(top / "CMakeLists.txt", buildScript);
        const vorn_test::ProcessResult configure =
            env.run({"cmake", "-S", top.string(), "-B", (top / "build").string()});
        ASSERT_EQ(configure.exitCode, 0) << configure.out << configure.err;
        const vorn_test::ProcessResult build = env.run({"cmake", "--build", (top / "build").string(), "-j", "4"});
        ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
        fs::copy_file(top / "build" / "ondisk" / "libvorn_ondisk.a", env.path("built.a"));
        EXPECT_EQ(mount.unmount(), 0);
    }
    recovery_check::expectClean(image);
    // mtools reads the same names and bytes.
    const fs::path copied = env.path("copied");
    fs::create_directories(copied);
    for (const char* folder : {"ondisk", "storage", "volume", "quenz", "docs"}) {
        const vorn_test::ProcessResult copy =
            env.run({"mcopy", "-s", "-n", std::string("C:/") + folder, copied.string()});
        ASSERT_EQ(copy.exitCode, 0) << copy.err;
    }
    const vorn_test::ProcessResult byMtools = env.run({"diff", "-r", tree.string(), copied.string()});
    EXPECT_EQ(byMtools.exitCode, 0) << byMtools.out << byMtools.err;
    {
        vorn_test::MountedVolume mount(env, "C:", env.path("mnt"));
        ASSERT_TRUE(mount.started()) << mount.failure().err;
        for (const char* folder : {"ondisk", "storage", "volume", "quenz", "docs", "top"})
            ASSERT_EQ(env.run({"rm", "-rf", (mount.root() / folder).string()}).exitCode, 0);
        EXPECT_EQ(mount.unmount(), 0);
    }
    recovery_check::expectClean(image);
    const fs::path out = env.path("out");
    fs::create_directories(out);
    const vorn_test::ProcessResult back =
        env.run({vorn_test::programPath("unquenz").string(), "C:\\", "/ALL", "/TO:" + out.string()});
    ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
    const vorn_test::ProcessResult same = env.run({"diff", "-r", "-x", "top", tree.string(), out.string()});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    // The build's own files come back too: its script and the library.
    EXPECT_EQ(vorn_test::readBytes(out / "top" / "CMakeLists.txt"),
              std::vector<std::uint8_t>(buildScript.begin(), buildScript.end()));
    EXPECT_EQ(vorn_test::readBytes(out / "top" / "build" / "ondisk" / "libvorn_ondisk.a"),
              vorn_test::readBytes(env.path("built.a")));
}

INSTANTIATE_TEST_SUITE_P(Volumes, VornfsWorkload,
                         // FAT12 at its most: 3,745 clusters of 8 KiB.
                         ::testing::Values(WorkloadCase{"Fat12", {"-F", "12", "-s", "16"}, 30000},
                                           WorkloadCase{"Fat16", {"-F", "16"}, 32768},
                                           WorkloadCase{"Fat32", {"-F", "32"}, 524288}),
                         caseName<WorkloadCase>);

}  // namespace
