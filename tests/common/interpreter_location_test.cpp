// SPDX-License-Identifier: MIT
// Which command interpreter quenz starts: COMSPEC, then the command.com
// installed with it (beside the program, then PREFIX/libexec/vorn-erase),
// then PATH. The lookup on its own over folder layouts, and quenz copied
// into an install layout of its own, run for real.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/interpreter_location.h"
#include "dos/interpreter_search.h"
#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// Where command.com files are put, and how.
enum Place { none, runnable, notRunnable };

// One row of the lookup table: where command.com files are put before the search, and which of
// them it must return. `error` is compared only in rows whose `found` is "", so the 0 of the other
// rows is not checked.
struct LayoutCase {
    std::string name;
    Place beside;       // PREFIX/bin/command.com
    Place libexec;      // PREFIX/libexec/vorn-erase/command.com
    Place onPath;       // PATHDIR/command.com
    std::string found;  // "beside", "libexec", "path" or "" for none
    int error;          // when none is found
};

// A script that writes `tag` into `log` and ends with 0.
void writeScript(const fs::path& file, const std::string& tag, const fs::path& log, bool executable = true) {
    // std::ofstream makes no folders, so the parent, such as libexec/vorn-erase, has to be there
    // first.
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the script is whole before its
    // mode changes. `>>` appends, so a second script that ran would add a line after the first tag
    // and not replace it. The log's path stands in single quotes and must hold none itself.
    std::ofstream(file) << "#!/bin/sh\necho " << tag << " >> '" << log.string() << "'\n";
    // The mode is replaced, not added to, so the umask has no say in it. Without an execute bit
    // not even root may run the file, which keeps `notRunnable` true for every user.
    fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
}

class InterpreterLayout : public ::testing::TestWithParam<LayoutCase> {};

// No program is started here: the places are filled, the search is called directly, and the path
// it returns is compared. bin/quenz is never made, so the candidates must follow from the text of
// its path alone.
TEST_P(InterpreterLayout, IsFoundInItsOrder) {
    const LayoutCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path prefix = env.path("prefix");
    const fs::path pathDir = env.path("on-path");
    fs::create_directories(prefix / "bin");
    fs::create_directories(pathDir);
    const fs::path places[] = {prefix / "bin/command.com", prefix / "libexec/vorn-erase/command.com",
                               pathDir / "command.com"};
    // In the same order as `places`, since the loop pairs the two by index.
    const Place wanted[] = {c.beside, c.libexec, c.onPath};
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] != none) writeScript(places[i], "x", env.path("log"), wanted[i] == runnable);
    }
    // This test never makes the first folder on this PATH, so a find in the second shows that the
    // search goes on past an entry that has no command.com.
    const std::string pathVariable = env.path("empty").string() + ":" + pathDir.string();

    int error = 0;
    const std::string found = dos::locateInterpreter(
        common::installedInterpreterCandidates((prefix / "bin/quenz").string()), pathVariable.c_str(), error);

    // Turns the row's word into the full path. Any word but these three gives "", which means that
    // nothing may be found.
    const std::string expected = c.found == "beside"    ? places[0].string()
                                 : c.found == "libexec" ? places[1].string()
                                 : c.found == "path"    ? places[2].string()
                                                        : "";
    EXPECT_EQ(found, expected);
    if (expected.empty()) {
        EXPECT_EQ(error, c.error);
    }
}

// The two rows that find nothing tell the errors apart: ENOENT when there is no command.com at
// all, EACCES when one exists but cannot be run. In OnlyUnrunnable the search of PATH comes after
// the unrunnable file and finds nothing, and that miss must not turn EACCES into ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Table, InterpreterLayout,
    ::testing::Values(LayoutCase{"BesideFirst", runnable, runnable, runnable, "beside", 0},
                      LayoutCase{"LibexecBeforePath", none, runnable, runnable, "libexec", 0},
                      LayoutCase{"PathLast", none, none, runnable, "path", 0},
                      LayoutCase{"UnrunnableBesideSkipped", notRunnable, runnable, none, "libexec", 0},
                      LayoutCase{"UnrunnableLibexecSkipped", none, notRunnable, runnable, "path", 0},
                      LayoutCase{"NoneAnywhere", none, none, none, "", ENOENT},
                      LayoutCase{"OnlyUnrunnable", none, notRunnable, none, "", EACCES}),
    caseName<LayoutCase>);

TEST(InterpreterCandidates, FollowTheExecutablesFolders) {
    EXPECT_EQ(common::installedInterpreterCandidates("/usr/bin/quenz"),
              (std::vector<std::string>{"/usr/bin/command.com", "/usr/libexec/vorn-erase/command.com"}));
    // At the root the program's folder and its parent are both "/", and neither candidate may
    // begin with a doubled slash.
    EXPECT_EQ(common::installedInterpreterCandidates("/quenz"),
              (std::vector<std::string>{"/command.com", "/libexec/vorn-erase/command.com"}));
    // An empty path gives no candidates, not names that would be looked up in the current folder.
    EXPECT_EQ(common::installedInterpreterCandidates(""), std::vector<std::string>{});
}

TEST(InterpreterCandidates, RunningExecutableIsThisTest) {
    const std::string self = common::runningExecutable();
    ASSERT_FALSE(self.empty());
    // The name of the test binary itself: renaming that build target means changing this line.
    EXPECT_EQ(fs::path(self).filename(), "vorn_tests");
    // Compares the files and not the spelling of their paths; /proc/self/exe is Linux's link to
    // the running program.
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

// quenz copied into PREFIX/bin of a temporary install; which interpreter
// each layout starts, told by the log its script writes.
struct InstalledCase {
    std::string name;
    bool comspec;
    bool beside;
    bool libexec;
    bool onPath;
    // The tag that the started script writes to the log, which is also the expected first line.
    std::string ran;
};

class InstalledQuenz : public ::testing::TestWithParam<InstalledCase> {};

TEST_P(InstalledQuenz, StartsTheInterpreterOfItsInstall) {
    const InstalledCase& c = GetParam();
    vorn_test::TestEnvironment env;
    env.addDrive('A',
                 vorn_test::sharedImage(env, "installed-quenz", "a.img", {"-F", "12"}, 1440,
                                        [](vorn_test::TestEnvironment& maker) { maker.putFile("A:/X.TXT", "x"); }));
    env.setCurrentDirectory("A:/");
    const fs::path prefix = env.path("prefix");
    fs::create_directories(prefix / "bin");
    // Copied and not run where it was built, because the installed candidates follow from the
    // folder of the running program.
    fs::copy_file(vorn_test::programPath("quenz"), prefix / "bin/quenz");
    const fs::path log = env.path("log");
    if (c.comspec) writeScript(env.path("comspec.sh"), "comspec", log);
    if (c.beside) writeScript(prefix / "bin/command.com", "beside", log);
    if (c.libexec) writeScript(prefix / "libexec/vorn-erase/command.com", "libexec", log);
    if (c.onPath) writeScript(env.path("on-path/command.com"), "path", log);
    std::vector<std::string> extraEnv{"PATH=" + env.path("on-path").string() + ":/usr/bin:/bin"};
    // A COMSPEC taken over from the developer's shell would be tried before the other places and
    // decide the row, so rows without one pass "-COMSPEC" instead of a value.
    extraEnv.push_back(c.comspec ? "COMSPEC=" + env.path("comspec.sh").string() : "-COMSPEC");

    const vorn_test::ProcessResult result = env.run({(prefix / "bin/quenz").string(), "A:X.TXT"}, "", extraEnv);

    EXPECT_EQ(result.err, "");
    // If no script ran there is no log, the read fails and `ran` stays empty, which matches no
    // row.
    std::ifstream in(log);
    std::string ran;
    std::getline(in, ran);
    EXPECT_EQ(ran, c.ran);
}

// Each row takes away the place that won the row before and keeps all the later ones, so a wrong
// order shows as a wrong tag.
INSTANTIATE_TEST_SUITE_P(Table, InstalledQuenz,
                         ::testing::Values(InstalledCase{"Comspec", true, true, true, true, "comspec"},
                                           InstalledCase{"Beside", false, true, true, true, "beside"},
                                           InstalledCase{"Libexec", false, false, true, true, "libexec"},
                                           InstalledCase{"Path", false, false, false, true, "path"}),
                         caseName<InstalledCase>);

// The real interpreter in the install's own folder and nothing on PATH:
// the file is erased, its chain recorded first.
TEST(InstalledQuenzErases, WithTheInterpreterInLibexecOnly) {
    vorn_test::TestEnvironment env;
    env.addDrive('A', env.makeImage("a.img", {"-F", "12"}, 1440));
    env.putFile("A:/X.TXT", std::string(3000, 'x'));
    env.setCurrentDirectory("A:/");
    const fs::path prefix = env.path("prefix");
    fs::create_directories(prefix / "bin");
    // The folder comes from the program's own constant, where the tables above spell it out. It
    // has to stay a relative path: fs::path's `/` drops the prefix before an absolute one.
    fs::create_directories(prefix / common::installedInterpreterFolder);
    fs::copy_file(vorn_test::programPath("quenz"), prefix / "bin/quenz");
    fs::copy_file(vorn_test::programPath("command.com"), prefix / common::installedInterpreterFolder / "command.com");

    const vorn_test::ProcessResult result =
        env.run({(prefix / "bin/quenz").string(), "A:X.TXT"}, "", {"-COMSPEC", "PATH=/usr/bin:/bin"});

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    // The image held only X.TXT, so this one name shows both that the file is gone and that the
    // run made the table.
    EXPECT_EQ(env.list("A:/"), std::vector<std::string>{"VORNFILE.TAB"});
}

}  // namespace
