// SPDX-License-Identifier: MIT
// The bytes of an image, read only, held as cheaply as the image allows.
//
// Images run to tens of MiB and hold mostly zeros (mkfs.fat leaves them
// sparse); a test reads a few sectors of them. A copy in a std::vector
// writes every page; here a file is read into pages that stay untouched
// (and cost nothing) where the file has holes, and a cached world's image is
// looked at where it lies, through the cache's mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace vorn_test {

class ImageBytes {
public:
    ImageBytes() = default;
    // Owns `bytes`.
    explicit ImageBytes(std::vector<std::uint8_t> bytes);
    // Looks at `bytes`, which `owner` keeps alive.
    ImageBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes);

    // The file as it is now (a snapshot: later writes to it are not seen).
    // Fails the test (and throws) on error.
    static ImageBytes read(const std::filesystem::path& file);

    // A contiguous range too: it converts to std::span<const std::uint8_t>.
    std::span<const std::uint8_t> span() const { return view_; }
    const std::uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    auto begin() const { return view_.begin(); }
    auto end() const { return view_.end(); }
    std::uint8_t operator[](std::size_t i) const { return view_[i]; }
    std::vector<std::uint8_t> copy() const { return {view_.begin(), view_.end()}; }

private:
    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> view_;
};

// Whether two images hold the same bytes.
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Makes `file`, which holds `now`, hold `wanted` instead, writing only the
// 4 KiB blocks in which the two differ (the whole file where their sizes
// do). Fails the test (and throws) on error.
void writeChangedBlocks(const std::filesystem::path& file, std::span<const std::uint8_t> now,
                        std::span<const std::uint8_t> wanted);

}  // namespace vorn_test
