// SPDX-License-Identifier: MIT
#include "tests/support/shared_images.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <stdexcept>

#include "tests/support/world_cache.h"

namespace vorn_test {
namespace {

// The cache key of a table's world: the table's name, then each image's
// name, options and size, kept to the letters, digits, '-' and '_' a key
// may hold ("-F 12" gives "F12").
std::string worldKey(const std::string& table, const std::vector<SharedImage>& images) {
    // Dashes survive only in the table's name. For table "boot-rows" and image "a.img" with
    // options "-F", "12" and 1440 KiB, the key is "boot-rows-aimgF12_1440". Drive letters and
    // `fill` leave no trace in it, so a different fill needs a different table name.
    const auto keep = [](const std::string& text, bool dashes = false) {
        std::string out;
        for (char c : text)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (dashes && c == '-')) out += c;
        return out;
    };
    std::string key = keep(table, true);
    for (const SharedImage& image : images) {
        key += "-" + keep(image.name);
        for (const std::string& option : image.mkfsOptions) key += keep(option);
        key += "_" + std::to_string(image.sizeKiB);
    }
    return key;
}

}  // namespace

std::vector<std::filesystem::path> sharedImages(TestEnvironment& env, const std::string& table,
                                                const std::vector<SharedImage>& images,
                                                const std::function<void(TestEnvironment&)>& fill) {
    const std::shared_ptr<const WorldBytes> world =
        cachedWorld(worldKey(table, images), [&]() -> std::optional<WorldBlobs> {
            // This environment lives only as long as the lambda, which is why the images are
            // handed on as bytes and not as paths.
            TestEnvironment maker;
            std::vector<std::filesystem::path> made;
            // made[i] belongs to images[i]; the loop that reads the bytes back relies on this
            // order.
            for (const SharedImage& image : images) {
                made.push_back(maker.makeImage(image.name, image.mkfsOptions, image.sizeKiB));
                maker.addDrive(image.drive, made.back());
            }
            if (fill) fill(maker);
            // A failed ASSERT inside `fill` only returns from the function it stands in, so the
            // result is checked here. Failures the current test recorded earlier count as well.
            if (::testing::Test::HasFailure()) return std::nullopt;
            WorldBlobs blobs;
            // Blobs are keyed by image name, so the names within one table must differ.
            for (std::size_t i = 0; i < images.size(); ++i) blobs[images[i].name] = readBytes(made[i]);
            return blobs;
        });
    // ADD_FAILURE records the failure but lets the code run on; the throw stops it before `world`
    // is dereferenced.
    if (!world) {
        ADD_FAILURE() << "the images of " << table << " could not be made";
        throw std::runtime_error("the images of " + table + " could not be made");
    }
    std::vector<std::filesystem::path> copies;
    for (const SharedImage& image : images) {
        copies.push_back(env.path(image.name));
        writeImageCopy(copies.back(), world->at(image.name));
    }
    return copies;
}

std::filesystem::path sharedImage(TestEnvironment& env, const std::string& table, const std::string& name,
                                  const std::vector<std::string>& mkfsOptions, std::uint64_t sizeKiB,
                                  const std::function<void(TestEnvironment&)>& fill) {
    return sharedImages(env, table, {{name, 'A', mkfsOptions, sizeKiB}}, fill).front();
}

}  // namespace vorn_test
