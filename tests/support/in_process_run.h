// SPDX-License-Identifier: MIT
// Running DOS operations in the test process: drive A served from an image,
// and what the operations print, captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "dos/services.h"
#include "tests/support/test_environment.h"

namespace vorn_test {

// Makes `image` drive A (current directory its root) and starts the DOS
// stand-in on it.
inline void startDrive(TestEnvironment& env, const std::filesystem::path& image) {
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    const std::optional<std::string> problem = dos::startDos();
    ASSERT_FALSE(problem.has_value()) << *problem;
}

// Captures what the operations print, also when a test stops early.
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!taken_) take();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string take() {
        std::fflush(stdout);
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

}  // namespace vorn_test
