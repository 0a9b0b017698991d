// SPDX-License-Identifier: MIT
// The current drive and directory kept in mtools' .mcwd file.
#include "host/current_directory_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/private_mtools_home.h"

namespace {

namespace fs = std::filesystem;

// A private HOME, MTOOLSRC and MCWD per test (see PrivateMtoolsHome).
class CurrentDirectoryEnvironment : public vorn_test::PrivateMtoolsHome {
protected:
    CurrentDirectoryEnvironment() : PrivateMtoolsHome("vorn-mcwd-") {}

    // Keeps two states apart: nullopt removes the variable from the environment, while an empty
    // string leaves it set but empty. The final 1 makes setenv overwrite a value that is already
    // there.
    static void setOrUnset(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
};

// One line as it stands in the file, with the drive letter and directory expected from it. The
// directory is in upper case, joined by single backslashes, with none at either end; "" is the
// root.
struct LineCase {
    std::string line;
    char drive;
    std::string directory;
};

class ParseLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLine, GivesDriveAndDirectory) {
    const LineCase& c = GetParam();
    const dos::CurrentDirectorySetting setting = dos::parseCurrentDirectoryLine(c.line);
    EXPECT_EQ(setting.drive.letter(), c.drive) << '"' << c.line << '"';
    EXPECT_EQ(setting.directory, c.directory) << '"' << c.line << '"';
}

INSTANTIATE_TEST_SUITE_P(Forms, ParseLine,
                         ::testing::Values(LineCase{"A:/DOCS/OLD/", 'A', "DOCS\\OLD"}, LineCase{"A:/", 'A', ""},
                                           LineCase{"c:\\x", 'C', "X"}, LineCase{"b:", 'B', ""},
                                           LineCase{"z:/Games/Doom", 'Z', "GAMES\\DOOM"},
                                           LineCase{"\\DOCS", 'A', "DOCS"}, LineCase{"docs/old", 'A', "DOCS\\OLD"},
                                           LineCase{"e://two\\\\mixed/\\seps//", 'E', "TWO\\MIXED\\SEPS"},
                                           LineCase{"d:/a/./../b", 'D', "A\\.\\..\\B"},
                                           LineCase{"f:/long name.txt", 'F', "LONG NAME.TXT"},
                                           LineCase{"g:/win\r\n", 'G', "WIN"}, LineCase{"1:/DOCS", 'A', ""},
                                           LineCase{"\\:/DOCS", 'A', ""}, LineCase{"", 'A', ""}));

using CurrentDirectoryFile = CurrentDirectoryEnvironment;

// The setting read from the file, which must be readable.
dos::CurrentDirectorySetting readSetting() {
    // EXPECT_TRUE rather than ASSERT_TRUE, which cannot be used in a function that returns a
    // value. After a failed read the caller therefore still gets this setting, and its own checks
    // run too.
    dos::CurrentDirectorySetting setting;
    std::string error;
    EXPECT_TRUE(dos::readCurrentDirectoryFile(setting, error)) << error;
    return setting;
}

TEST_F(CurrentDirectoryFile, PathFollowsMcwdThenHome) {
    const std::string home = (folder_ / "home").string();
    const std::string named = (folder_ / "elsewhere" / "cwd").string();
    struct Case {
        const char* title;
        std::optional<std::string> mcwd;
        std::optional<std::string> home;
        std::string expected;
    };
    // The rows set MCWD to a path, to nothing and not at all; the last two must both fall back to
    // HOME. A slash that already ends HOME must not be doubled.
    const Case cases[] = {
        {"MCWD wins", named, home, named},
        {"empty MCWD means unset", std::string(), home, home + "/.mcwd"},
        {"MCWD unset", std::nullopt, home, home + "/.mcwd"},
        {"HOME with trailing slash", std::nullopt, home + "/", home + "/.mcwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Both variables are written for each row, so no value carries over from the row before.
        setOrUnset("MCWD", c.mcwd);
        setOrUnset("HOME", c.home);
        EXPECT_EQ(dos::currentDirectoryFilePath(), c.expected);
    }
}

TEST_F(CurrentDirectoryFile, PathWithoutHomeUsesPasswordEntry) {
    unsetenv("MCWD");
    unsetenv("HOME");
    const passwd* entry = getpwuid(geteuid());
    // The entry may be null and its directory null or empty; /tmp stands in for all three. This
    // also keeps the string from being empty, which back() below requires.
    std::string expected = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : "/tmp";
    if (expected.back() != '/') expected += '/';
    EXPECT_EQ(dos::currentDirectoryFilePath(), expected + ".mcwd");
}

TEST_F(CurrentDirectoryFile, ReadsFreshFileAndIgnoresStaleOneWithoutDeletingIt) {
    const fs::path file = folder_ / "mcwd";
    constexpr long sixHours = 6 * 60 * 60;
    struct Case {
        const char* title;
        std::optional<std::string> contents;  // nullopt: no file
        // Subtracted from the present time to give the file's modification time; has no effect
        // where there is no file.
        long ageSeconds;
        char drive;
        std::string directory;
        bool warns;
    };
    // The age limit is tested one minute to either side: 21540 seconds is still read, 21660 is
    // ignored. The minute leaves room for the time that passes between setting the timestamp and
    // reading the file. Missing, empty and stale files all give the root of A, but only stale ones
    // warn.
    const Case cases[] = {
        {"no file", std::nullopt, 0, 'A', "", false},
        {"just written", "c:/games/doom\n", 0, 'C', "GAMES\\DOOM", false},
        {"only the first line counts", "b:/one\nc:/two\n", 60, 'B', "ONE", false},
        {"no newline at the end", "d:\\x", 60, 'D', "X", false},
        {"empty file", "", 0, 'A', "", false},
        {"a minute short of six hours", "e:/recent", sixHours - 60, 'E', "RECENT", false},
        {"a minute past six hours", "e:/old", sixHours + 60, 'A', "", true},
        {"days old", "f:/older", 3 * 24 * 60 * 60, 'A', "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::error_code ignored;
        // Clears the file of the row before; with the error_code argument a failure does not
        // throw.
        fs::remove(file, ignored);
        if (c.contents) {
            // The temporary stream closes at the end of this statement. The backdating must come
            // after that, as a later write would set the modification time to the present again.
            std::ofstream(file, std::ios::binary) << *c.contents;
            const std::time_t then = std::time(nullptr) - c.ageSeconds;
            const timeval times[2] = {{then, 0}, {then, 0}};
            ASSERT_EQ(utimes(file.c_str(), times), 0) << std::strerror(errno);
        }

        ::testing::internal::CaptureStderr();
        const dos::CurrentDirectorySetting setting = readSetting();
        // Ends the capture begun before the read, so the text belongs to this row alone and the
        // next row can start its own.
        const std::string warning = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(setting.drive.letter(), c.drive);
        EXPECT_EQ(setting.directory, c.directory);
        if (c.warns) {
            EXPECT_EQ(warning, "Warning: \"" + file.string() + "\" is out of date, ignoring it\n");
        } else {
            EXPECT_EQ(warning, "");
        }
        // A file is never removed, stale or not.
        EXPECT_EQ(fs::exists(file), c.contents.has_value());
        if (c.contents) {
            std::ifstream in(file, std::ios::binary);
            // The extra parentheses round the first argument keep this from being parsed as a
            // function declaration.
            const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(kept, *c.contents);
        }
    }
}

TEST_F(CurrentDirectoryFile, ReadsHomeFileWhenMcwdUnset) {
    unsetenv("MCWD");
    // The two files name different drives and directories, so the result shows which one was read.
    std::ofstream(folder_ / "home" / ".mcwd") << "h:/from/home\n";
    std::ofstream(folder_ / "mcwd") << "m:/from/mcwd\n";
    const dos::CurrentDirectorySetting fromHome = readSetting();
    EXPECT_EQ(fromHome.drive.letter(), 'H');
    EXPECT_EQ(fromHome.directory, "FROM\\HOME");

    // Set between two reads in one process: the second must look at the environment again, not
    // reuse the path found by the first.
    setenv("MCWD", (folder_ / "mcwd").c_str(), 1);
    const dos::CurrentDirectorySetting fromMcwd = readSetting();
    EXPECT_EQ(fromMcwd.drive.letter(), 'M');
    EXPECT_EQ(fromMcwd.directory, "FROM\\MCWD");
}

}  // namespace
