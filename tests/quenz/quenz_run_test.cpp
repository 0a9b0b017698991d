// SPDX-License-Identifier: MIT
// quenz's run sequence: the command line it hands to the command
// interpreter, its exit code, its own output, the drive current while ERASE
// runs, the break guard, and what happens when ERASE fails or cannot start.
//
// Most tests run build/bin/quenz against mkfs.fat images, with COMSPEC naming
// a small shell script that records how it was started.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos/services.h"
#include "quenz/command_line.h"
#include "quenz/run_control.h"
#include "quenz/run_sequence.h"
#include "quenz/run_state.h"
#include "tests/support/case_names.h"
#include "tests/support/image_bytes.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"
#include "tests/support/world_cache.h"

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// Compared byte for byte with standard output in QuenzRun, so the empty first line and the newline
// after the last one count as much as the words.
const std::string helpText =
    "\nVorn Erase QUENZ Version 1.60\n"
    "Written by the Vorn Erase authors.\n\n"
    "Erases one or more files.\n\n"
    "QUENZ [drive:][path]filename [/P]\n\n"
    "Wild cards * and ? may be used in the filename.\n\n"
    "/P - Prompts for confirmation before erasing each file.\n";

// The ASSERT returns from this helper only: the test is marked failed, but the caller goes on to
// its next statement. The folder must exist already, as an ofstream creates the file but no
// directories.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close(), because buffered text may reach the disk only there; a write refused
    // at that point sets the stream's fail bit, which an earlier check would miss.
    ASSERT_TRUE(out) << "cannot write " << file;
}

// Keeps a missing file apart from an empty one: nullopt when it cannot be opened, "" when it holds
// nothing. recorded() relies on the first to say that the interpreter never wrote its log.
std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test folder with two drives, A: (FAT12 diskette) and C: (FAT16), and a
// stand-in interpreter that appends its arguments, one a line, and the
// drive that was current for it to erase.log.
// The two drives every EraseWorld starts from: built once
// (tests/support/world_cache.h), then copied into each test's folder.
std::shared_ptr<const vorn_test::WorldBytes> eraseWorldImages() {
    // The builder runs in an environment of its own, whose folder serves only to make the images;
    // what is handed on is their bytes. Each drive gets a KEEP.TXT of different content, a file
    // that no run in these tests names.
    return vorn_test::cachedWorld("quenz-run-drives", []() -> std::optional<vorn_test::WorldBlobs> {
        vorn_test::TestEnvironment env;
        const fs::path a = env.makeImage("a.img", {"-F", "12"}, 1440);
        const fs::path c = env.makeImage("c.img", {"-F", "16"}, 16384);
        env.addDrive('A', a);
        env.addDrive('C', c);
        env.putFile("A:/KEEP.TXT", "kept on A");
        env.putFile("C:/KEEP.TXT", "kept on C");
        // The helpers above return no status that is looked at here, so failures are read from the
        // test itself. HasFailure() also sees one noted earlier in the same test. Returning
        // nullopt keeps a half-built drive from being handed on as a world.
        if (::testing::Test::HasFailure()) return std::nullopt;
        return vorn_test::WorldBlobs{{"a.img", vorn_test::readBytes(a)}, {"c.img", vorn_test::readBytes(c)}};
    });
}

// One test's private drives, interpreter and log. The constructor sets all of it up, quenz() runs
// the program against it, and recorded() then tells what the interpreter was given. The log is
// only appended to, so a second run in the same world would add to the first record.
class EraseWorld {
public:
    // By default the interpreter records and exits with 0, so a nonzero exit code seen by a test
    // that passes no `interpreterExit` comes from quenz itself.
    explicit EraseWorld(char startingDrive = 'A', const std::string& afterRecording = "", int interpreterExit = 0) {
        const std::shared_ptr<const vorn_test::WorldBytes> world = eraseWorldImages();
        // Throws because GoogleTest's fatal assertions return from the function and so cannot be
        // used in a constructor; the exception fails the test before it runs on missing drives.
        if (!world) throw std::runtime_error("the drives could not be built");
        imageA_ = env_.path("a.img");
        imageC_ = env_.path("c.img");
        // Each world writes to its own copies, so what a run changes on a drive does not reach the
        // next test.
        vorn_test::writeImageCopy(imageA_, world->at("a.img"));
        vorn_test::writeImageCopy(imageC_, world->at("c.img"));
        env_.addDrive('A', imageA_);
        env_.addDrive('C', imageC_);
        env_.setCurrentDirectory(std::string(1, startingDrive) + ":/");
        writeInterpreter(interpreter(), afterRecording, interpreterExit);
    }

    vorn_test::TestEnvironment& env() { return env_; }
    fs::path interpreter() const { return env_.path("interpreter.sh"); }
    fs::path log() const { return env_.path("erase.log"); }
    const fs::path& imageA() const { return imageA_; }
    const fs::path& imageC() const { return imageC_; }

    // The script, executable, at `file`: it records, then runs
    // `afterRecording`, then exits with `exitCode`.
    void writeInterpreter(const fs::path& file, const std::string& afterRecording, int exitCode) {
        // printf repeats its format for each argument, which puts each on a line of its own and
        // shows where one ends. For quenz with x.txt and /P on A: the log reads "/c", "erase X.TXT
        // /P ", "A": the whole ERASE line arrives as a single argument, trailing blank included.
        // The log's path stands in single quotes in the script, so it must not contain one.
        writeText(file,
                  "#!/bin/sh\n"
                  "{ printf '%s\\n' \"$@\"; printf '%s\\n' \"$VORN_CURRENT_DRIVE\"; } >> '" +
                      log().string() + "'\n" + afterRecording + "\nexit " + std::to_string(exitCode) + "\n");
        // A file made by ofstream has no execute permission, and without it the script could not
        // be started as the interpreter.
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
    }

    // COMSPEC is filled in only when `extraEnv` is empty. A caller that passes anything of its own
    // must therefore also settle COMSPEC there, as the interpreter cases do.
    vorn_test::ProcessResult quenz(const std::vector<std::string>& arguments, std::vector<std::string> extraEnv = {}) {
        if (extraEnv.empty()) extraEnv.push_back("COMSPEC=" + interpreter().string());
        std::vector<std::string> argv{program_.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return env_.run(argv, "", extraEnv);
    }

    // Runs a copy of quenz alone in a folder of its own from now on, with no
    // command.com installed beside it, so that only COMSPEC and PATH count.
    void useLoneCopy() {
        // Call it at most once for a world: copy_file throws when the target is already there.
        // Later quenz() calls start the copy, since program_ is what they put first in argv.
        const fs::path folder = env_.path("lone/bin");
        fs::create_directories(folder);
        program_ = folder / "quenz";
        fs::copy_file(vorn_test::programPath("quenz"), program_);
    }

    // What the interpreter recorded, one start after the other; empty when
    // it never ran.
    std::string recorded() const { return readText(log()).value_or(""); }

private:
    // Declared first, so it is ready when the other members and the constructor ask it for paths,
    // and is destroyed after them.
    vorn_test::TestEnvironment env_;
    fs::path imageA_;
    fs::path imageC_;
    fs::path program_ = vorn_test::programPath("quenz");
};

// The record of one start of the interpreter with `line`, while `drive` was
// current.
std::string startedWith(const std::string& line, char drive) { return "/c\n" + line + "\n" + drive + "\n"; }

// ---- The command line, exit code and output of each kind of run -------------

struct RunCase {
    const char* name;
    char startingDrive;
    std::vector<std::string> arguments;
    // "Empty" means nullopt here, in which case the log must be missing or blank. A run without
    // arguments still has a line, "erase   ", and so a value.
    std::optional<std::string> eraseLine;  // empty: ERASE must not run
    // The script exits with 0 in all these rows, so a 1 is quenz's own answer for a line it handed
    // to ERASE without doing its own work first.
    int exitCode;
    bool help;
    // When false the images are not compared at all: a change is allowed, not demanded.
    bool leavesDrivesAlone;  // no image may change
};

class QuenzRun : public ::testing::TestWithParam<RunCase> {};

// Both images are read before the run and compared whole, so even a changed directory entry or FAT
// byte on the drive that was not named would show. The error text must be empty in every row,
// those with exit code 1 included.
TEST_P(QuenzRun, HandsErasePreciselyWhatItShould) {
    const RunCase& c = GetParam();
    EraseWorld world(c.startingDrive);
    const vorn_test::ImageBytes beforeA = vorn_test::ImageBytes::read(world.imageA());
    const vorn_test::ImageBytes beforeC = vorn_test::ImageBytes::read(world.imageC());

    const vorn_test::ProcessResult result = world.quenz(c.arguments);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.help ? helpText : "");
    EXPECT_EQ(result.err, "");
    // ERASE always runs with the starting drive current, whichever drive the
    // argument named.
    EXPECT_EQ(world.recorded(), c.eraseLine ? startedWith(*c.eraseLine, c.startingDrive) : "");
    if (c.leavesDrivesAlone) {
        EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.imageA()), beforeA));
        EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.imageC()), beforeC));
    }
}

// Longer than the 255 characters that splitArgument keeps of a name (see QuenzSplit). The row
// using it expects all 300 in ERASE's line, so that line must be made from the argument and not
// from the split parts.
const std::string nameOf300(300, 'N');

// The expected lines follow one pattern: "erase ", then three arguments with a blank between them,
// a missing one leaving its blank behind. No argument gives "erase" and three blanks, X.TXT alone
// ends in two blanks, X.TXT /P in one. Only the first argument is put in upper case ("a", "b", "c"
// becomes "A b c"), and a fourth is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuenzRun,
    ::testing::Values(
        RunCase{"NoArgument", 'A', {}, "erase   ", 1, false, true},
        RunCase{"ThreeArguments", 'A', {"a", "b", "c"}, "erase A b c", 1, false, true},
        RunCase{"FourArgumentsPassOnThree", 'A', {"a", "b", "c", "d"}, "erase A b c", 1, false, true},
        RunCase{"NineCharacterName", 'A', {"LONGNAMEX.TXT", "/P"}, "erase LONGNAMEX.TXT /P ", 1, false, true},
        RunCase{"SecondArgumentAsTyped", 'A', {"longnamex.txt", "/p"}, "erase LONGNAMEX.TXT /p ", 1, false, true},
        RunCase{"FourCharacterExtension", 'A', {"FILE.TEXT"}, "erase FILE.TEXT  ", 1, false, true},
        RunCase{"OverlongNameGoesWhole", 'A', {nameOf300}, "erase " + nameOf300 + "  ", 1, false, true},
        RunCase{"DriveBeyondTheLast", 'C', {"Q:X.TXT"}, "erase Q:X.TXT  ", 1, false, true},
        RunCase{"LowerCaseDriveBeyondTheLast", 'A', {"z:x.txt"}, "erase Z:X.TXT  ", 1, false, true},
        RunCase{"DigitForDrive", 'A', {"1:X.TXT"}, "erase 1:X.TXT  ", 1, false, true},
        RunCase{"HelpAlone", 'A', {"/?"}, std::nullopt, 0, true, true},
        RunCase{"HelpBehindDrive", 'C', {"A:/?"}, std::nullopt, 0, true, true},
        RunCase{"HelpWithMore", 'A', {"/?X"}, std::nullopt, 0, true, true},
        RunCase{"HelpWithSecondArgument", 'A', {"/?", "/P"}, std::nullopt, 0, true, true},
        RunCase{"LoneQuestionMarkIsAName", 'A', {"?"}, "erase ?  ", 0, false, false},
        RunCase{"PlainName", 'A', {"X.TXT"}, "erase X.TXT  ", 0, false, false},
        RunCase{"PlainNameWithPrompt", 'A', {"x.txt", "/P"}, "erase X.TXT /P ", 0, false, false},
        RunCase{"EightAndThreeCharacters", 'A', {"ABCDEFGH.TXT"}, "erase ABCDEFGH.TXT  ", 0, false, false},
        RunCase{"OtherDriveLowerCase", 'A', {"c:x.txt"}, "erase C:X.TXT  ", 0, false, false},
        RunCase{"OtherDriveFromC", 'C', {"A:X.TXT"}, "erase A:X.TXT  ", 0, false, false},
        RunCase{"CurrentDriveNamed", 'C', {"C:X.TXT"}, "erase C:X.TXT  ", 0, false, false}),
    caseName<RunCase>);

// ---- The interpreter failing, missing, or found along PATH -------------------

struct InterpreterCase {
    const char* name;
    std::vector<std::string> arguments;
    // Without effect in the rows where no interpreter can be found; their 0 shows that the
    // expected exit code 1 does not come from the script.
    int interpreterExit;
    // comspec: COMSPEC names the script. missingNothingOnPath: COMSPEC names a file that does not
    // exist, and PATH holds just an empty folder. onPathOnly: the script is found only as
    // command.com in a PATH folder.
    enum Where { comspec, missingNothingOnPath, onPathOnly } where;
    std::optional<std::string> eraseLine;  // what the interpreter records, if it runs
    std::string err;
    int exitCode;
};

class QuenzInterpreter : public ::testing::TestWithParam<InterpreterCase> {};

// Both folders are made for every row, though only some use them. Each branch of the switch fills
// `extraEnv`, so quenz() does not add its own COMSPEC.
TEST_P(QuenzInterpreter, PassesTheExitCodeOn) {
    const InterpreterCase& c = GetParam();
    EraseWorld world('A', "", c.interpreterExit);
    const fs::path emptyFolder = world.env().path("empty");
    const fs::path pathFolder = world.env().path("on-path");
    fs::create_directory(emptyFolder);
    fs::create_directory(pathFolder);
    std::vector<std::string> extraEnv;
    if (c.where != InterpreterCase::comspec) world.useLoneCopy();
    switch (c.where) {
        case InterpreterCase::comspec: extraEnv = {"COMSPEC=" + world.interpreter().string()}; break;
        case InterpreterCase::missingNothingOnPath:
            extraEnv = {"COMSPEC=" + world.env().path("no-such-interpreter").string(), "PATH=" + emptyFolder.string()};
            break;
        case InterpreterCase::onPathOnly:
            // The copy under PATH writes to the same log as the world's own script, so recorded()
            // works wherever the interpreter was found.
            world.writeInterpreter(pathFolder / "command.com", "", c.interpreterExit);
            // The empty folder comes first, so the search has to go on past a folder without
            // command.com. The script runs even with so short a PATH, as it names /bin/sh in full
            // and printf is built into the usual shells.
            extraEnv = {"-COMSPEC", "PATH=" + emptyFolder.string() + ":" + pathFolder.string()};
            break;
    }

    const vorn_test::ProcessResult result = world.quenz(c.arguments, extraEnv);

    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(world.recorded(), c.eraseLine ? startedWith(*c.eraseLine, 'A') : "");
}

// The 4 shows that the interpreter's code is passed on as it is and not reduced to success or
// failure. The missing-interpreter rows expect the system's text for ENOENT after "error in
// system: ", with and without an argument, and nothing in the log.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuenzInterpreter,
    ::testing::Values(
        // The interpreter's exit code is quenz's.
        InterpreterCase{"EraseFails", {"X.TXT"}, 1, InterpreterCase::comspec, "erase X.TXT  ", "", 1},
        InterpreterCase{"OtherCodePassedOn", {"X.TXT"}, 4, InterpreterCase::comspec, "erase X.TXT  ", "", 4},
        InterpreterCase{"EraseFailsOnHandOver", {"FILE.TEXT"}, 1, InterpreterCase::comspec, "erase FILE.TEXT  ", "", 1},
        InterpreterCase{"InterpreterMissing",
                        {"X.TXT"},
                        0,
                        InterpreterCase::missingNothingOnPath,
                        std::nullopt,
                        "error in system: No such file or directory\n",
                        1},
        InterpreterCase{"InterpreterMissingOnHandOver",
                        {},
                        0,
                        InterpreterCase::missingNothingOnPath,
                        std::nullopt,
                        "error in system: No such file or directory\n",
                        1},
        InterpreterCase{"CommandComAlongPath", {"X.TXT"}, 0, InterpreterCase::onPathOnly, "erase X.TXT  ", "", 0}),
    caseName<InterpreterCase>);

// ---- Ctrl-C and Ctrl-\ while ERASE runs ---------------------------------------

struct BreakCase {
    const char* name;
    // The name as the shell's kill takes it, without SIG: "INT" makes the script run `kill -INT
    // $PPID`.
    const char* signal;
    std::vector<std::string> arguments;
    std::string eraseLine;
    int exitCode;
};

class QuenzBreak : public ::testing::TestWithParam<BreakCase> {};

// The interpreter sends the signal to quenz, which is waiting for it; the
// signal is pending before the interpreter ends, so quenz takes it before
// it can go on.
TEST_P(QuenzBreak, SignalFromTheInterpreterDoesNotStopTheRun) {
    const BreakCase& c = GetParam();
    // $PPID is the process that started the script, so this reaches quenz only as long as quenz
    // starts the interpreter directly, with no shell in between. The script has written its record
    // by then and still exits with 0.
    EraseWorld world('A', std::string("kill -") + c.signal + " $PPID");

    const vorn_test::ProcessResult result = world.quenz(c.arguments);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(world.recorded(), startedWith(c.eraseLine, 'A'));
}

// The last row expects 1 although the script exits with 0: the break must not change the code that
// a handed-over line gives.
INSTANTIATE_TEST_SUITE_P(Cases, QuenzBreak,
                         ::testing::Values(BreakCase{"CtrlC", "INT", {"X.TXT"}, "erase X.TXT  ", 0},
                                           BreakCase{"CtrlBackslash", "QUIT", {"X.TXT"}, "erase X.TXT  ", 0},
                                           BreakCase{"CtrlCOnHandOver", "INT", {}, "erase   ", 1}),
                         caseName<BreakCase>);

// ---- With the real command interpreter ------------------------------------------

TEST(QuenzErase, CommandInterpreterDeletesWhatWasNamed) {
    // Starts on C: and names a file on A: in lower case, so the erase and the recovery table must
    // both go to the named drive and not to the current one.
    EraseWorld world('C');
    world.env().putFile("A:/X.TXT", std::string(3000, 'x'));  // more than one cluster
    world.env().putFile("A:/Y.TXT", "y");

    const vorn_test::ProcessResult result =
        world.quenz({"a:x.txt"}, {"-COMSPEC", "PATH=" + vorn_test::programPath("command.com").parent_path().string()});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The recovery table, built before the erase, stays in the root.
    EXPECT_EQ(world.env().list("A:/"), (std::vector<std::string>{"KEEP.TXT", "Y.TXT", "VORNFILE.TAB"}));
    // No VORNFILE.TAB here: a run makes no table on a drive it was not asked to erase from.
    EXPECT_EQ(world.env().list("C:/"), std::vector<std::string>{"KEEP.TXT"});
    // The listing shows only names; fsck also checks that the freed clusters and the new table
    // left the FAT and the directory in agreement.
    const vorn_test::ProcessResult check = vorn_test::fsck(world.imageA());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// ---- A drive table that cannot be read ------------------------------------------

TEST(QuenzStart, UnreadableConfigurationStopsBeforeAnything) {
    EraseWorld world('A');
    // Done after the world is built, so the drives themselves are sound and the configuration text
    // is the one thing wrong. The text is a single line, hence the ":1:" expected in the message.
    world.env().writeMtoolsrc("drive a: file=\"" + world.imageA().string() + "\n");  // the quote never closes
    const vorn_test::ImageBytes before = vorn_test::ImageBytes::read(world.imageA());

    const vorn_test::ProcessResult result = world.quenz({"X.TXT"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the given text; the wording after the line number is left open.
    EXPECT_EQ(result.err.rfind("quenz: " + world.env().path("mtoolsrc").string() + ":1: ", 0), 0u) << result.err;
    // The first newline must be the last character, which means exactly one line. For an empty
    // text both sides would be npos and equal; the check of the beginning above is what rules that
    // out.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line expected: " << result.err;
    EXPECT_EQ(world.recorded(), "");
    EXPECT_TRUE(vorn_test::sameBytes(vorn_test::ImageBytes::read(world.imageA()), before));
}

// ---- Splitting the argument ----------------------------------------------------

struct SplitCase {
    // The drive keeps its colon, the directory its closing separator and the extension its dot, so
    // the four parts in a row spell the argument again, except where a part is cut at 255
    // characters.
    std::string argument;
    std::string drive, directory, name, extension;
};

class QuenzSplit : public ::testing::TestWithParam<SplitCase> {};

// Splitting needs only a fresh RunState: no drive is set up, and the parts are read back from the
// state's fields.
TEST_P(QuenzSplit, PartsGiveTheArgumentBack) {
    const SplitCase& c = GetParam();
    quenz::RunState state;
    quenz::splitArgument(state, c.argument);
    EXPECT_EQ(state.drivePart, c.drive);
    EXPECT_EQ(state.directoryPart, c.directory);
    EXPECT_EQ(state.namePart, c.name);
    EXPECT_EQ(state.extensionPart, c.extension);
}

const std::string longName(300, 'L');
// The dot counts toward the 255 characters kept: of these 300, the dot and 254 letters stay.
const std::string longExtension = "." + std::string(299, 'E');
// Also 300 characters long. Cut to 255 it keeps the opening backslash and 254 letters and loses
// the closing backslash, while the name "X" behind it is still found whole.
const std::string longDirectory = "\\" + std::string(298, 'D') + "\\";

// A drive is whatever single character stands before a colon in second place: "1:X" has one, ":X"
// does not. The directory runs to the last slash of either kind, and the extension starts at the
// last dot after it, so "A.B.C" gives "A.B" and ".C", while the dot in "\DIR.X\NAME" starts none.
INSTANTIATE_TEST_SUITE_P(Cases, QuenzSplit,
                         ::testing::Values(SplitCase{"X.TXT", "", "", "X", ".TXT"},
                                           SplitCase{"C:\\DOCS\\*.TXT", "C:", "\\DOCS\\", "*", ".TXT"},
                                           SplitCase{"C:*.TXT", "C:", "", "*", ".TXT"},
                                           SplitCase{"A:/?", "A:", "/", "?", ""},
                                           SplitCase{"/DOCS\\SUB/NAME", "", "/DOCS\\SUB/", "NAME", ""},
                                           SplitCase{"\\DIR.X\\NAME", "", "\\DIR.X\\", "NAME", ""},
                                           SplitCase{"A.B.C", "", "", "A.B", ".C"},
                                           SplitCase{"NAME.", "", "", "NAME", "."}, SplitCase{"..", "", "", ".", "."},
                                           SplitCase{"C:", "C:", "", "", ""}, SplitCase{"1:X", "1:", "", "X", ""},
                                           SplitCase{":X", "", "", ":X", ""}, SplitCase{"", "", "", "", ""},
                                           SplitCase{longName, "", "", longName.substr(0, 255), ""},
                                           SplitCase{"X" + longExtension, "", "", "X", longExtension.substr(0, 255)},
                                           SplitCase{longDirectory + "X", "", longDirectory.substr(0, 255), "X", ""}));

// ---- The break guard, in this process ----------------------------------------

int countedSignals = 0;
// raise() returns only after the handler has run in the same thread, so the tests can read the
// counter straight after it.
void countSignal(int) { ++countedSignals; }

struct Disposition {
    void (*handler)(int);
    // Unsigned because SA_RESETHAND is the top bit of 32 on Linux and would not fit an int in a
    // braced initializer; install() casts it back for sa_flags.
    unsigned flags;
};

struct GuardCase {
    const char* name;
    Disposition ctrlC;      // SIGINT
    Disposition ctrlBreak;  // SIGQUIT
};

// Signal dispositions belong to the whole process. TearDown also runs after a failed ASSERT, so a
// test that stops half-way does not leave its handlers to the tests after it.
class QuenzBreakGuard : public ::testing::TestWithParam<GuardCase> {
protected:
    void SetUp() override {
        // With a null second argument sigaction changes nothing and only reports the current
        // disposition.
        sigaction(SIGINT, nullptr, &originalInt_);
        sigaction(SIGQUIT, nullptr, &originalQuit_);
    }
    void TearDown() override {
        sigaction(SIGINT, &originalInt_, nullptr);
        sigaction(SIGQUIT, &originalQuit_, nullptr);
    }

private:
    struct sigaction originalInt_ {};
    struct sigaction originalQuit_ {};
};

void install(int signalNumber, const Disposition& disposition) {
    struct sigaction action {};
    action.sa_handler = disposition.handler;
    action.sa_flags = static_cast<int>(disposition.flags);
    sigemptyset(&action.sa_mask);
    // Makes the mask differ from an empty one, so that a restore which put back the handler but
    // not the mask would be noticed.
    sigaddset(&action.sa_mask, SIGTERM);
    ASSERT_EQ(sigaction(signalNumber, &action, nullptr), 0);
}

// Compares handler, flags and mask. A sigset_t has no comparison of its own, so the mask is
// checked signal by signal from 1 to NSIG - 1.
void expectSameDisposition(const struct sigaction& before, const struct sigaction& after, const char* what) {
    EXPECT_EQ(after.sa_handler, before.sa_handler) << what;
    EXPECT_EQ(after.sa_flags, before.sa_flags) << what;
    for (int s = 1; s < NSIG; ++s)
        EXPECT_EQ(sigismember(&after.sa_mask, s), sigismember(&before.sa_mask, s)) << what << ": signal " << s;
}

// The order matters: the row's handlers are installed before the run, so the guard finds them at
// its start, and the dispositions are read again after restoreAndSelect but before any further
// signal, since a handler with SA_RESETHAND loses its place once called.
TEST_P(QuenzBreakGuard, SwallowsBreaksAndPutsEverythingBack) {
    const GuardCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const std::vector<fs::path> images = vorn_test::sharedImages(
        env, "quenz-break-guard", {{"a.img", 'A', {"-F", "12"}, 1440}, {"c.img", 'C', {"-F", "16"}, 16384}});
    env.addDrive('A', images[0]);
    env.addDrive('C', images[1]);
    env.setCurrentDirectory("A:/");
    ASSERT_EQ(dos::startDos(), std::nullopt);

    install(SIGINT, c.ctrlC);
    install(SIGQUIT, c.ctrlBreak);
    struct sigaction intBefore {
    }, quitBefore{};
    // Read back from the system instead of built from the row, so a flag the system adds by itself
    // stands on both sides of the later comparison.
    sigaction(SIGINT, nullptr, &intBefore);
    sigaction(SIGQUIT, nullptr, &quitBefore);

    // A run with nothing to erase: it guards itself, notes A: as the drive to
    // come back to and hands ERASE the empty line; its end is left to the test.
    setenv("COMSPEC", "/bin/true", 1);  // put back by the environment's end
    quenz::RunState state;
    // An ASSERT, because everything below needs this end: the guard still in force and A: noted as
    // the drive to return to.
    ASSERT_EQ(quenz::runQuenz(state, {}), quenz::RunEnd::handedToErase);
    // Moves away from A:, so that the return expected after restoreAndSelect is a real change of
    // drive.
    dos::selectDrive(*dos::Drive::fromLetter('C'));
    ASSERT_EQ(dos::getCurrentDrive().letter(), 'C');

    // The counter is global and keeps its value from the row before when the rows run in one
    // process.
    countedSignals = 0;
    // Getting past these two lines is part of the check: with the default action either signal
    // would end the test process.
    ASSERT_EQ(std::raise(SIGINT), 0);
    ASSERT_EQ(std::raise(SIGQUIT), 0);
    EXPECT_EQ(countedSignals, 0) << "a break reached the handler found at start while guarded";

    quenz::restoreAndSelect(state);
    EXPECT_EQ(dos::getCurrentDrive().letter(), 'A');
    struct sigaction intAfter {
    }, quitAfter{};
    sigaction(SIGINT, nullptr, &intAfter);
    sigaction(SIGQUIT, nullptr, &quitAfter);
    expectSameDisposition(intBefore, intAfter, "SIGINT");
    expectSameDisposition(quitBefore, quitAfter, "SIGQUIT");

    // The handlers found at start take breaks again.
    int expected = 0;
    // Each signal is raised once only: under SA_RESETHAND a second one would meet the default
    // action and end the process. An ignored signal is skipped, as it counts nothing. With both
    // counting, the counter must read 1 and then 2.
    for (const auto& [signalNumber, disposition] : {std::pair{SIGINT, c.ctrlC}, std::pair{SIGQUIT, c.ctrlBreak}}) {
        if (disposition.handler != countSignal) continue;
        ASSERT_EQ(std::raise(signalNumber), 0);
        EXPECT_EQ(countedSignals, ++expected);
    }
}

// Across the rows each signal is found once ignored and twice counted, with differing flags, so a
// guard that put back a fixed handler or fixed flags would fail at least one row.
INSTANTIATE_TEST_SUITE_P(Cases, QuenzBreakGuard,
                         ::testing::Values(GuardCase{"CountingAndIgnored", {countSignal, SA_RESTART}, {SIG_IGN, 0u}},
                                           GuardCase{"IgnoredAndCounting", {SIG_IGN, 0u}, {countSignal, SA_NODEFER}},
                                           GuardCase{"BothCounting", {countSignal, SA_RESETHAND}, {countSignal, 0u}}),
                         caseName<GuardCase>);

}  // namespace
