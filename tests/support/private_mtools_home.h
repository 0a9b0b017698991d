// SPDX-License-Identifier: MIT
// A fixture for tests of the mtools file lookups that read HOME, MTOOLSRC and
// MCWD in this process: each test gets its own empty folder, with HOME at
// folder_/home (made) and MTOOLSRC and MCWD at folder_/mtoolsrc and
// folder_/mcwd (not made), and gets everything put back afterwards.
//
// Lighter than TestEnvironment on purpose: it writes no mtoolsrc file and
// changes no other variable, since these tests decide which of the files
// exist.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vorn_test {

class PrivateMtoolsHome : public ::testing::Test {
protected:
    // `folderPrefix` names the temporary folder, e.g. "vorn-mcwd-".
    explicit PrivateMtoolsHome(std::string folderPrefix) : folderPrefix_(std::move(folderPrefix)) {}

    void SetUp() override {
        for (const char* name : {"HOME", "MTOOLSRC", "MCWD"}) {
            const char* value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / (folderPrefix_ + "XXXXXX")).string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        folder_ = pattern;
        std::filesystem::create_directory(folder_ / "home");
        setenv("HOME", (folder_ / "home").c_str(), 1);
        setenv("MTOOLSRC", (folder_ / "mtoolsrc").c_str(), 1);
        setenv("MCWD", (folder_ / "mcwd").c_str(), 1);
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path folder_;

private:
    std::string folderPrefix_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vorn_test
