// SPDX-License-Identifier: MIT
// The user's configuration files (the mtools configuration and the
// current-directory file) are read only when they are regular files of at
// most 1 MiB: a FIFO, a device or a directory in their place, or a longer
// file, is named as the problem and the program does nothing. The null
// device is read, as an empty file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/config_file.h"
#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

enum class Which { mtoolsrc, mcwd };
enum class Kind { fifo, directory, devZero, devNull, oneByteTooLong, exactlyOneMiB };

struct RefusalCase {
    std::string name;
    Which which;
    Kind kind;
    std::string reason;  // "" where the file is read and the run goes ahead
};

// Makes the file of `kind` and returns its path.
fs::path makeFile(vorn_test::TestEnvironment& env, Kind kind, Which which) {
    const fs::path file = env.path("config-under-test");
    // Comment lines for the configuration, a valid first line for the
    // current-directory file, padded to the size wanted.
    const auto padded = [&](std::size_t size) {
        std::string text = which == Which::mcwd ? "A:/\n" : "# padding\n";
        text.resize(size, which == Which::mcwd ? '\n' : '#');
        std::ofstream(file, std::ios::binary) << text;
        return file;
    };
    switch (kind) {
        case Kind::fifo: EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0); return file;
        case Kind::directory: fs::create_directory(file); return file;
        case Kind::devZero: return "/dev/zero";
        case Kind::devNull: return "/dev/null";
        case Kind::oneByteTooLong: return padded(dos::configFileLimit + 1);
        case Kind::exactlyOneMiB: return padded(dos::configFileLimit);
    }
    return file;
}

class ConfigRefusal : public ::testing::TestWithParam<RefusalCase> {};

// ulmek A: against a drive with a table: refused means the table is still
// there afterwards, read means it is gone.
TEST_P(ConfigRefusal, NamesTheProblemAndDoesNothing) {
    const RefusalCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImage(env, "config-refusal", "a.img", {"-F", "12"}, 1440,
                               [](vorn_test::TestEnvironment& maker) { maker.putFile("A:/VORNFILE.TAB", "a table"); });
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    // The drive is described in ~/.mtoolsrc as well, so that only the file
    // under test stands between ulmek and the table.
    fs::copy_file(env.path("mtoolsrc"), env.path(".mtoolsrc"));
    const fs::path file = makeFile(env, c.kind, c.which);
    const std::string variable = c.which == Which::mtoolsrc ? "MTOOLSRC=" : "MCWD=";

    const vorn_test::ProcessResult result =
        env.run({vorn_test::programPath("ulmek").string(), "A:"}, "", {variable + file.string()});

    if (c.reason.empty()) {
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(env.exists("A:/VORNFILE.TAB"));
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "ulmek: " + file.string() + ": " + c.reason + "\n");
        EXPECT_TRUE(env.exists("A:/VORNFILE.TAB"));
    }
}

const std::string tooLong = "longer than 1 MiB (1048577 bytes)";

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigRefusal,
    ::testing::Values(
        RefusalCase{"MtoolsrcFifo", Which::mtoolsrc, Kind::fifo, "not a regular file but a FIFO"},
        RefusalCase{"MtoolsrcDirectory", Which::mtoolsrc, Kind::directory, "not a regular file but a directory"},
        RefusalCase{"MtoolsrcDevZero", Which::mtoolsrc, Kind::devZero, "not a regular file but a character device"},
        // "No configuration": the null device reads as an empty file.
        RefusalCase{"MtoolsrcDevNull", Which::mtoolsrc, Kind::devNull, ""},
        RefusalCase{"MtoolsrcTooLong", Which::mtoolsrc, Kind::oneByteTooLong, tooLong},
        RefusalCase{"MtoolsrcOneMiB", Which::mtoolsrc, Kind::exactlyOneMiB, ""},
        RefusalCase{"McwdFifo", Which::mcwd, Kind::fifo, "not a regular file but a FIFO"},
        RefusalCase{"McwdDirectory", Which::mcwd, Kind::directory, "not a regular file but a directory"},
        RefusalCase{"McwdDevZero", Which::mcwd, Kind::devZero, "not a regular file but a character device"},
        RefusalCase{"McwdDevNull", Which::mcwd, Kind::devNull, ""},
        RefusalCase{"McwdTooLong", Which::mcwd, Kind::oneByteTooLong, tooLong},
        RefusalCase{"McwdOneMiB", Which::mcwd, Kind::exactlyOneMiB, ""}),
    caseName<RefusalCase>);

// A FIFO with a writer that never writes: the reader must neither wait for
// data nor for the writer to close.
TEST(ConfigFileRead, FifoWithAWriterIsRefusedAtOnce) {
    vorn_test::TestEnvironment env;
    const fs::path fifo = env.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);  // keeps the FIFO open for writing
    ASSERT_GE(writer, 0);
    dos::ConfigFile file;
    std::string reason;
    EXPECT_EQ(dos::readConfigFile(fifo.string(), file, reason), dos::ConfigRead::refused);
    EXPECT_EQ(reason, "not a regular file but a FIFO");
    ::close(writer);
}

TEST(ConfigFileRead, MissingFileIsMissing) {
    vorn_test::TestEnvironment env;
    dos::ConfigFile file;
    std::string reason;
    EXPECT_EQ(dos::readConfigFile(env.path("none").string(), file, reason), dos::ConfigRead::missing);
    EXPECT_EQ(dos::readConfigFile(env.path("none/deeper").string(), file, reason), dos::ConfigRead::missing);
}

}  // namespace
