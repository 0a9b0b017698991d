// SPDX-License-Identifier: MIT
// The images that every row of a table starts from: made once per build
// (tests/support/world_cache.h) and copied into each case's own folder, so
// that a case still changes an image of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_environment.h"

namespace vorn_test {

// One image of a table's starting world.
struct SharedImage {
    std::string name;                      // its file in a case's folder, e.g. "a.img"
    char drive;                            // its letter while the world is filled
    std::vector<std::string> mkfsOptions;  // as TestEnvironment::makeImage takes them
    std::uint64_t sizeKiB;
};

// Copies of the images of `table` in env's folder (env.path(name)), in the
// order given; drives are not added. The first case of a build that asks
// makes them: mkfs.fat, then `fill` in a TestEnvironment of its own in which
// each image is its drive. Every table names its own world; the images'
// names, options and sizes are part of the key, so rows that start from
// other images get worlds of their own. Fails the test (and throws) when the
// world cannot be made.
std::vector<std::filesystem::path> sharedImages(TestEnvironment& env, const std::string& table,
                                                const std::vector<SharedImage>& images,
                                                const std::function<void(TestEnvironment&)>& fill = {});

// The same for a table that starts from one image, drive A while it is filled.
std::filesystem::path sharedImage(TestEnvironment& env, const std::string& table, const std::string& name,
                                  const std::vector<std::string>& mkfsOptions, std::uint64_t sizeKiB,
                                  const std::function<void(TestEnvironment&)>& fill = {});

}  // namespace vorn_test
