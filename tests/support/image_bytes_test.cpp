// SPDX-License-Identifier: MIT
// Images as the tests hold them: a sparse file read back with its holes as
// zeros and its data whole, as it was when read; and a file put back to
// other bytes by writing the blocks that differ.
#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 4096);
    return out;
}

// Writes `bytes` at `offset` of `file` without touching the rest.
void writeAt(const fs::path& file, std::uint64_t offset, const Bytes& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(ImageBytes, ReadsDataAndHolesAsTheFileHoldsThem) {
    vorn_test::TestEnvironment env;
    const fs::path file = env.path("sparse.img");
    // Data at the start, in the middle (not on a block boundary) and in the
    // last, partial block; holes between.
    const std::uint64_t size = 3 * 1024 * 1024 + 100;
    vorn_test::writeBytes(file, {});
    fs::resize_file(file, size);
    Bytes expected(size, 0);
    const std::pair<std::uint64_t, Bytes> pieces[] = {
        {0, pattern(700, 1)}, {1024 * 1024 + 5, pattern(9000, 2)}, {size - 60, pattern(60, 3)}};
    for (const auto& [at, bytes] : pieces) {
        writeAt(file, at, bytes);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const vorn_test::ImageBytes read = vorn_test::ImageBytes::read(file);
    ASSERT_EQ(read.size(), size);
    EXPECT_TRUE(vorn_test::sameBytes(read, expected));
    EXPECT_TRUE(read.copy() == vorn_test::readBytes(file));

    // A snapshot: what is written later is not seen.
    writeAt(file, 2 * 1024 * 1024, pattern(10, 4));
    EXPECT_TRUE(vorn_test::sameBytes(read, expected));
    EXPECT_FALSE(vorn_test::sameBytes(vorn_test::ImageBytes::read(file), expected));

    const fs::path empty = env.path("empty.img");
    vorn_test::writeBytes(empty, {});
    EXPECT_TRUE(vorn_test::ImageBytes::read(empty).empty());
}

TEST(ImageBytes, ChangedBlocksPutAFileBack) {
    vorn_test::TestEnvironment env;
    const fs::path file = env.path("a.img");
    const Bytes wanted = pattern(5 * 4096 + 17, 5);
    Bytes now = wanted;
    now[3] ^= 1;             // first block
    now[3 * 4096 + 9] ^= 2;  // a middle one
    now.back() ^= 4;         // the last, partial block
    vorn_test::writeBytes(file, now);
    vorn_test::writeChangedBlocks(file, now, wanted);
    EXPECT_TRUE(vorn_test::readBytes(file) == wanted);
    // Another size: the whole file is written.
    vorn_test::writeChangedBlocks(file, wanted, pattern(100, 6));
    EXPECT_TRUE(vorn_test::readBytes(file) == pattern(100, 6));
}

}  // namespace
