// SPDX-License-Identifier: MIT
// unquenz opens the image read-only when it only reads it (/LIST, /TO:):
// such a run works on an image its user may not write to, and changes
// nothing; restoring in place still opens it for writing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

struct OpenCase {
    std::string name;
    std::vector<std::string> arguments;  // "{out}" stands for the host folder, "{image}" for the image
    bool imageReadOnly;                  // mode 0444, and run without root's rights
    std::string accessMode;              // how the image is opened
};

class ReadOnlyOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ReadOnlyOpen, OpensTheImageAsTheRunNeedsIt) {
    const OpenCase& c = GetParam();
    if (vorn_test::runProcess({"strace", "-f", "-qq", "-o", "/dev/null", "true"}).exitCode != 0)
        GTEST_SKIP() << "strace cannot trace here";
    vorn_test::TestEnvironment env;
    const fs::path image = env.makeImage("a.img", {"-F", "12"}, 1440);
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    const std::string kept(1300, 'k');
    env.putFile("A:/KEPT.TXT", kept);
    ASSERT_EQ(env.run({vorn_test::programPath("quenz").string(), "A:\\KEPT.TXT"}).exitCode, 0);
    fs::create_directory(env.path("out"));

    std::vector<std::string> argv{"strace", "-f", "-qq", "-o", env.path("trace").string(), "-e", "trace=open,openat"};
    if (c.imageReadOnly) {
        fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                        fs::perm_options::replace);
        // Clearing the write bits keeps only an unprivileged process out.
        if (::geteuid() == 0) {
            if (env.run({"setpriv", "--version"}).exitCode != 0) GTEST_SKIP() << "setpriv drops root's rights";
            argv.insert(argv.end(), {"setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"});
        }
    }
    argv.push_back(vorn_test::programPath("unquenz").string());
    for (std::string a : c.arguments) {
        if (const std::size_t at = a.find("{out}"); at != std::string::npos) a.replace(at, 5, env.path("out").string());
        if (a == "{image}") a = image.string();
        argv.push_back(a);
    }
    const std::vector<std::uint8_t> before = vorn_test::readBytes(image);

    // (LeakSanitizer cannot work under a tracer.)
    const vorn_test::ProcessResult result = env.run(argv, "", {"ASAN_OPTIONS=detect_leaks=0"});

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> opens;
    std::ifstream trace(env.path("trace"));
    for (std::string line; std::getline(trace, line);)
        if (line.find("\"" + image.string() + "\"") != std::string::npos) opens.push_back(line);
    ASSERT_FALSE(opens.empty()) << "the image was not opened";
    for (const std::string& line : opens) {
        EXPECT_NE(line.find(", " + c.accessMode), std::string::npos) << line;
        EXPECT_EQ(line.find("= -1"), std::string::npos) << line;
    }
    if (c.accessMode == "O_RDONLY") {
        EXPECT_EQ(vorn_test::readBytes(image), before) << "a run that only reads changed the image";
    } else {
        EXPECT_EQ(env.readFile("A:/#EPT.TXT"), kept) << result.out;
    }
    if (c.arguments.back().rfind("/TO:", 0) == 0) {
        const std::vector<std::uint8_t> copied = vorn_test::readBytes(env.path("out/#EPT.TXT"));
        EXPECT_EQ(std::string(copied.begin(), copied.end()), kept) << result.out;
    }
}

const OpenCase openCases[] = {
    {"ListOnAnImageNobodyMayWrite", {"A:\\", "/LIST"}, true, "O_RDONLY"},
    {"ListOnAnImageNamedByItsPath", {"-i", "{image}", "/S", "/LIST"}, true, "O_RDONLY"},
    {"CopyOutOfAnImageNobodyMayWrite", {"A:\\*.TXT", "/ALL", "/TO:{out}"}, true, "O_RDONLY"},
    {"ListOnAWritableImage", {"A:\\", "/LIST"}, false, "O_RDONLY"},
    {"RestoreInPlace", {"A:\\*.TXT", "/ALL"}, false, "O_RDWR"},
};
INSTANTIATE_TEST_SUITE_P(Unquenz, ReadOnlyOpen, ::testing::ValuesIn(openCases), caseName<OpenCase>);

}  // namespace
