// SPDX-License-Identifier: MIT
// A FAT32 volume the size of an 8 GB card, as mkfs.fat makes it (4 KiB
// clusters, two million of them, a table of 8 MiB in more than 1,600
// windows): files with long names near its start and far above it (in a
// window whose number needs more than 8 bits), erased through quenz and
// brought back by unquenz as copies and in place, byte for byte, with
// fsck.fat -n clean after every program and mtools' free space as before
// less the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fat32_image.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::TestEnvironment;
using vorn_test::fat32_image::contentOf;

struct CardFile {
    std::string longName;
    std::size_t size;
};

const std::vector<CardFile>& cardFiles() {
    static const std::vector<CardFile> files{{"Holiday photo.jpg", 50000}, {"Far away file.bin", 30000}};
    return files;
}

// mtools takes clusters from the FSInfo sector's next-free hint on.
void pointNextFreeAt(const fs::path& image, std::uint32_t cluster) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    char sector[2];
    file.seekg(48);
    file.read(sector, 2);
    const auto fsInfo =
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(sector[0]) | (static_cast<std::uint8_t>(sector[1]) << 8));
    file.seekp(static_cast<std::streamoff>(fsInfo * 512 + 492));
    const char hint[4] = {static_cast<char>(cluster), static_cast<char>(cluster >> 8), static_cast<char>(cluster >> 16),
                          static_cast<char>(cluster >> 24)};
    file.write(hint, 4);
}

// The "N bytes free" figure of mdir.
std::optional<std::uint64_t> bytesFree(TestEnvironment& env) {
    const vorn_test::ProcessResult listed = env.run({"mdir", "C:/"});
    const std::size_t at = listed.out.find(" bytes free");
    if (at == std::string::npos) return std::nullopt;
    std::size_t from = listed.out.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    std::string digits;
    for (std::size_t i = from; i < at; ++i)
        if (listed.out[i] >= '0' && listed.out[i] <= '9') digits += listed.out[i];
    if (digits.empty()) return std::nullopt;
    return std::stoull(digits);
}

TEST(Fat32Card, EightGigabytesErasedAndBroughtBack) {
    TestEnvironment env;
    const fs::path image = env.makeImage("card.img", {"-F", "32"}, std::uint64_t{8} << 20);
    env.addDrive('C', image);
    env.setCurrentDirectory("C:/");
    bool far = false;
    for (const CardFile& f : cardFiles()) {
        // The second file lies above cluster 1,500,000: table window 1,171.
        if (far) pointNextFreeAt(image, 1500000);
        far = true;
        const fs::path local = env.path(f.longName);
        const std::string content = contentOf(f.longName, f.size);
        vorn_test::writeBytes(local, std::vector<std::uint8_t>(content.begin(), content.end()));
        const vorn_test::ProcessResult put = env.run({"mcopy", local.string(), "C:/"}, "", {"-MTOOLS_NO_VFAT"});
        ASSERT_EQ(put.exitCode, 0) << put.err;
        fs::remove(local);
    }
    const std::optional<std::uint64_t> freeBefore = bytesFree(env);
    ASSERT_TRUE(freeBefore);

    const vorn_test::ProcessResult erased = env.run({vorn_test::programPath("quenz").string(), "C:\\*.*"}, "Y\n");
    ASSERT_EQ(erased.exitCode, 0) << erased.out << erased.err;
    EXPECT_EQ(env.list("C:/"), std::vector<std::string>{"VORNFILE.TAB"});
    const vorn_test::ProcessResult afterErase = vorn_test::fsck(image);
    EXPECT_EQ(afterErase.exitCode, 0) << afterErase.out;

    const fs::path out = env.path("out");
    fs::create_directory(out);
    const vorn_test::ProcessResult copied =
        env.run({vorn_test::programPath("unquenz").string(), "C:\\*.*", "/ALL", "/TO:" + out.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    const vorn_test::ProcessResult restored = env.run({vorn_test::programPath("unquenz").string(), "C:\\*.*", "/ALL"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    const vorn_test::ProcessResult afterRestore = vorn_test::fsck(image);
    EXPECT_EQ(afterRestore.exitCode, 0) << afterRestore.out;

    for (const CardFile& f : cardFiles()) {
        const std::string content = contentOf(f.longName, f.size);
        const std::vector<std::uint8_t> copy = vorn_test::readBytes(out / f.longName);
        EXPECT_TRUE(std::string(copy.begin(), copy.end()) == content) << f.longName << copied.out;
        // The long name gives the first character back in place.
        const fs::path back = env.path("back");
        const vorn_test::ProcessResult read =
            env.run({"mcopy", "-n", "C:/" + f.longName, back.string()}, "", {"-MTOOLS_NO_VFAT"});
        ASSERT_EQ(read.exitCode, 0) << read.err << restored.out;
        const std::vector<std::uint8_t> inPlace = vorn_test::readBytes(back);
        EXPECT_TRUE(std::string(inPlace.begin(), inPlace.end()) == content) << f.longName;
        fs::remove(back);
    }
    // Every cluster the files had is theirs again; the table's 8,376,320
    // bytes are the difference.
    const std::optional<std::uint64_t> freeAfter = bytesFree(env);
    ASSERT_TRUE(freeAfter);
    EXPECT_EQ(*freeBefore - *freeAfter, std::uint64_t{8376320});
}

}  // namespace
