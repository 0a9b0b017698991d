// SPDX-License-Identifier: MIT
// Image files as the quenz-side tests read them: byte ranges of an image
// file, a volume's layout from its boot sector (tests/support/fat_image.h,
// the reference the code under test is held against), and mkfs.fat volumes
// of an exact byte size.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/test_environment.h"

namespace vorn_test::boot_layout {

using Bytes = std::vector<std::uint8_t>;

// The image reader every test shares (tests/support/fat_image.h).
using fat_image::entryOffset;
using fat_image::Layout;
using fat_image::layoutOf;
using fat_image::load16;
using fat_image::load32;
using fat_image::store16;
using fat_image::store32;

// `size` bytes of `file` from `offset`; a short read fails the test.
inline Bytes readRange(const std::filesystem::path& file, std::uint64_t offset, std::size_t size) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(size)) << "short read from " << file;
    return bytes;
}

inline Layout layoutOf(const std::filesystem::path& image) { return layoutOf(readRange(image, 0, 512)); }

// Formats a file of exactly `bytes` bytes (mkfs.fat -C takes whole KiB only).
inline std::filesystem::path format(TestEnvironment& env, const std::string& name, std::uint64_t bytes,
                                    const std::vector<std::string>& options) {
    const std::filesystem::path image = env.path(name);
    { std::ofstream create(image, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(image, bytes);
    std::vector<std::string> argv{"mkfs.fat"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image.string());
    const ProcessResult result = runProcess(argv);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return image;
}

}  // namespace vorn_test::boot_layout
