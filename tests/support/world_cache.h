// SPDX-License-Identifier: MIT
// Worlds that many test cases start from unchanged and that are slow to
// build (mkfs.fat, dozens of mtools calls, runs of the programs): built once
// and handed to every case as bytes.
//
// ctest runs every case in a process of its own, so the cache lies on disk,
// in the build tree: the first process that needs a world builds it while
// holding a lock on its key, the others wait on that lock and read the
// bytes back. A world is only kept for the build it was made with: its file
// is named by a fingerprint of the test program and of every program in the
// build's bin folder (size and modification time), so a rebuild of either
// makes the next case build the world afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/image_bytes.h"

namespace vorn_test {

// A world: named byte blobs (an image, the contents its files were given,
// ...), as the suite that builds it chooses.
using WorldBlobs = std::map<std::string, std::vector<std::uint8_t>>;
// The same blobs as the cases get them: views into the cache's file, mapped
// into memory read-only, so that a case reads only the pages it looks at.
using WorldBytes = std::map<std::string, ImageBytes>;

// The world for `key` (letters, digits, '-' and '_'), from the cache when
// some process of this build made it already, else from `build()`, which
// runs in this process and test and returns nothing when the world could not
// be made (its failures are then this test's, and nothing is kept, so every
// later case tries again and fails in its turn rather than run on a broken
// world).
// Shared, never copied: a world's images run to tens of MiB.
std::shared_ptr<const WorldBytes> cachedWorld(const std::string& key,
                                              const std::function<std::optional<WorldBlobs>()>& build);

// Writes an image of a cached world to `file` as mkfs.fat leaves one: blocks
// of zeros are left as holes, so that a case's copy costs what the image
// holds rather than its size. Fails the test (and throws) on error.
void writeImageCopy(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace vorn_test
