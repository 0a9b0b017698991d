// SPDX-License-Identifier: MIT
// Every refusal a new user meets says on standard error, once and under the
// program's name, what went wrong and what to do; the DOS message beside it
// stays on standard output as it was. Each row runs the built program on a
// real image and checks both streams, the exit code and the image's bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

// How drive A: is described for the row.
enum class Setup {
    plain,            // the image, in the MTOOLSRC file
    missingDevice,    // a diskette device this machine does not have
    readOnly,         // the image, which the program may only read
    noConfiguration,  // the image in ~/.mtoolsrc; MTOOLSRC and MCWD are /dev/null
};

// Used both in the configuration that a row writes and in the messages it expects, so the two
// cannot drift apart. The rows hold only where no device of this name exists.
const std::string missingDevice = "/dev/vorn-test-no-diskette";

// One run of one program: how drive A: is set up, the arguments, and what both streams, the exit
// code and the image must be afterwards. Paths in the test's folder are known only once the test
// runs, so rows write them as placeholders, which the test body fills in: "{image}" only at the
// start of an argument, "{dir}" anywhere in it.
struct AdviceCase {
    std::string name;
    Setup setup;
    std::string program;
    std::vector<std::string> arguments;  // "{image}" and "{dir}": the image and the test's folder
    std::string out;                     // standard output, whole
    // The number of entries counts as well: one line more or less on standard error fails the row,
    // and an empty list demands silence.
    std::vector<std::string> errLines;   // standard error: one line for each, beginning so
    std::string errHas;                  // and somewhere in it ("{mtoolsrc}": the MTOOLSRC file, in both)
    int exitCode;
    // Has a default so that rows can leave it out; only the row in which ulmek succeeds in erasing
    // the table sets it.
    bool removesTable = false;  // otherwise the image stays byte for byte
};

class RefusalAdvice : public ::testing::TestWithParam<AdviceCase> {};

// Splits at each '\n' without an empty line after the last one: "a\nb\n" and "a\nb" both give two
// lines, while "a\n\nb" gives three, the middle one empty. Empty text gives no lines, which is
// what rows with an empty `errLines` need.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Without a last '\n' the search gives npos, and npos + 1 would wrap round to 0 and start
        // over for ever; going to the end of the text stops the loop.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Sets up drive A: as the row asks, reads the image, runs the program once, then compares the exit
// code, all of standard output, the start of each line on standard error and at last the image.
// `argv` is built in order: a wrapper that drops rights, if one is needed, then the program, then
// the row's arguments.
TEST_P(RefusalAdvice, SaysWhatToDoOnceBesideTheDosMessage) {
    const AdviceCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const fs::path image =
        vorn_test::sharedImage(env, "refusal-advice", "a.img", {"-F", "12"}, 1440, [](vorn_test::TestEnvironment& m) {
            m.putFile("A:/NOTES.TXT", "notes");
            // These seven bytes are a file of the table's name but no usable table: ulmek can
            // still erase it, while unquenz /LIST reports its wrong size and does not use it.
            m.putFile("A:/VORNFILE.TAB", "a table");
        });
    std::vector<std::string> argv;
    std::vector<std::string> extraEnv;
    switch (c.setup) {
        case Setup::plain: env.addDrive('A', image); break;
        case Setup::missingDevice: env.writeMtoolsrc("drive a: file=\"" + missingDevice + "\"\n"); break;
        case Setup::readOnly:
            env.addDrive('A', image);
            // Reading stays allowed for everyone, so the program can open the image and get as far
            // as the write that is refused, and the test itself can still read the bytes before
            // and after.
            fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::replace);
            // Clearing the write bits keeps only an unprivileged process out.
            if (::geteuid() == 0) {
                // Without setpriv a run as root would write to the image in spite of its mode, and
                // the row would fail for a reason that has nothing to do with the program; so it
                // is skipped. GTEST_SKIP returns from the test at once.
                if (env.run({"setpriv", "--version"}).exitCode != 0) GTEST_SKIP() << "setpriv drops root's rights";
                // Root passes over the write bits by a capability, not by its user id. With the
                // bounding and inheritable sets emptied, the program that setpriv starts gets no
                // capabilities, and mode 0444 binds it like any other user. "--" ends setpriv's
                // own options, so the program's path and arguments that follow are not taken for
                // them.
                argv = {"setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"};
            }
            break;
        case Setup::noConfiguration:
            env.addDrive('A', image);
            // The drive is added first, so that the file already describes A: when it moves to the
            // name looked for in the home folder. With MTOOLSRC at /dev/null, this is the
            // description left to find.
            fs::rename(env.path("mtoolsrc"), env.path(".mtoolsrc"));
            extraEnv = {"MTOOLSRC=/dev/null", "MCWD=/dev/null"};
            break;
    }
    // Read after the setup and right before the run, so that a difference later can only come from
    // the program.
    const std::vector<std::uint8_t> before = vorn_test::readBytes(image);
    argv.push_back(vorn_test::programPath(c.program).string());
    // Each argument is a copy, because the row is const and the placeholders are replaced in
    // place.
    for (std::string a : c.arguments) {
        // Only the 7 characters of "{image}" are replaced, so what follows them stays:
        // "{image}@@1T" becomes the image's path with "@@1T" behind it.
        if (a.starts_with("{image}")) a.replace(0, 7, image.string());
        // "{dir}", 5 characters, may stand in the middle, as in
        // "--json={dir}/no-such-folder/report.json".
        if (const std::size_t at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, env.dir().string());
        argv.push_back(a);
    }

    const vorn_test::ProcessResult result = env.run(argv, "", extraEnv);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // The whole text is compared, so advice that strayed onto standard output would fail the row
    // even if it also stood on standard error.
    EXPECT_EQ(result.out, c.out) << result.err;
    // Puts the path of the configuration file in for "{mtoolsrc}", 10 characters long. Only the
    // first one in a text is replaced, and a text without it comes back unchanged.
    const auto placed = [&](std::string text) {
        if (const std::size_t at = text.find("{mtoolsrc}"); at != std::string::npos)
            text.replace(at, 10, env.path("mtoolsrc").string());
        return text;
    };
    const std::vector<std::string> lines = linesOf(result.err);
    // An ASSERT, since the loop below indexes `errLines` by the line number and must not run past
    // its end. It is also what holds each message to being said once.
    ASSERT_EQ(lines.size(), c.errLines.size()) << result.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string begins = placed(c.errLines[i]);
        // Only the beginning is compared, as some lines go on with paths that differ from run to
        // run. A line shorter than the expected beginning gives a shorter substr and so fails.
        EXPECT_EQ(lines[i].substr(0, begins.size()), begins) << result.err;
    }
    // Looked for in all of standard error, not in one certain line; it covers the parts that come
    // after the beginnings in `errLines`.
    if (!c.errHas.empty()) {
        EXPECT_NE(result.err.find(placed(c.errHas)), std::string::npos) << result.err;
    }
    if (!c.removesTable) {
        EXPECT_EQ(vorn_test::readBytes(image), before);
    } else {
        // The one change asked for is that the table is gone; the file system check then shows
        // that erasing it left the image consistent.
        EXPECT_FALSE(env.exists("A:/VORNFILE.TAB"));
        const vorn_test::ProcessResult check = vorn_test::fsck(image);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
}

// Ends with its newline because standard output is compared whole. The texts for standard error
// below have none, as they are compared with lines already split, and those that begin with ": "
// get the program's name put before them in the row.
const std::string invalidDrive = "Invalid drive specification\n";
// Stops after "(read: " because the list of files that follows depends on the machine; the rows
// look for its end, or for the advice after it, through `errHas`.
const std::string undescribed = ": no mtools configuration file describes drive X: (read: ";
const std::string describeIt = "with a line such as: drive x: file=\"/path/to/disk.img\"";
// Stops at the opening quote, and each row adds the path it expects. The two programs differ
// there: for "a:/notes.txt" quenz shows A:\NOTES.TXT in capitals, while unquenz shows
// a:\docs\notes.txt as it was typed.
const std::string backslashes = ": DOS paths take \\ between their parts, as / begins a switch: write '";
// Built from `missingDevice`, which has to stay above it: objects at namespace scope are
// initialised in the order in which they stand in the file.
const std::string cannotBeUsed = ": Drive A: cannot be used: " + missingDevice + ": No such file or directory";
const std::string noDevice =
    ": drive A: is described in {mtoolsrc}, line 1, as " + missingDevice + ", a device this machine does not have";
// Cut short before the image's path, which is new for each run; the words after the path are
// checked through `errHas`.
const std::string readOnly = ": drive A: is ";
// Has no ending, because the programs end it differently: quenz adds "; nothing was erased." and
// unquenz a full stop.
const std::string unusable = "Drive A: holds no FAT volume that can be read";

// The two lines of a refused option; for ("quenz", "--foo") they are "quenz: unrecognized option
// '--foo'" and "Try 'quenz --help' for more information."
std::vector<std::string> unknownOption(const std::string& program, const std::string& option) {
    return {program + ": unrecognized option '" + option + "'", "Try '" + program + " --help' for more information."};
}

// The same pair of lines for unquenz, with a problem of its own in the first; used where an option
// is known but its value is missing, wrong or out of place.
std::vector<std::string> unquenzRefuses(const std::string& problem) {
    return {"unquenz: " + problem, "Try 'unquenz --help' for more information."};
}

// The exit codes are part of what the rows fix. quenz gives 1 for a command line or drive letter
// it refuses, 2 for a drive it cannot read and 3 when the file cannot be changed; the refusals of
// the other programs give 1. The last row also ends with 1 although nothing is refused and
// standard error is empty: unquenz found no erased files. Rows refused for their options expect an
// empty standard output, while a bad DOS switch or drive letter also has its DOS message there.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalAdvice,
    ::testing::Values(
        // A letter that no configuration file describes: the files read, and a line to add.
        AdviceCase{"QuenzUndescribedLetter",
                   Setup::plain,
                   "quenz",
                   {"x:notes.txt"},
                   invalidDrive,
                   {"quenz" + undescribed},
                   "{mtoolsrc}). Describe it in ~/.mtoolsrc",
                   1},
        AdviceCase{"UlmekUndescribedLetter",
                   Setup::plain,
                   "ulmek",
                   {"x:"},
                   "\nVorn Erase ULMEK Version 1.60\nWritten by the Vorn Erase authors.\n\n" + invalidDrive,
                   {"ulmek" + undescribed},
                   describeIt,
                   1},
        AdviceCase{"UnquenzUndescribedLetter",
                   Setup::plain,
                   "unquenz",
                   {"x:"},
                   invalidDrive,
                   {"unquenz" + undescribed},
                   describeIt,
                   1},
        // A: as a diskette device that is not there: the cause, then how to describe a drive of one's own.
        AdviceCase{"QuenzMissingDevice",
                   Setup::missingDevice,
                   "quenz",
                   {"a:notes.txt"},
                   unusable + "; nothing was erased.\n",
                   {"quenz" + cannotBeUsed, "quenz" + noDevice},
                   "To use an image instead, describe the letter there anew: drive a: file=",
                   2},
        AdviceCase{"UnquenzMissingDevice",
                   Setup::missingDevice,
                   "unquenz",
                   {"a:"},
                   unusable + ".\n",
                   {"unquenz" + cannotBeUsed, "unquenz" + noDevice},
                   "",
                   1},
        // An image that may only be read: said so, with /TO: as the way out.
        AdviceCase{"QuenzReadOnlyImage",
                   Setup::readOnly,
                   "quenz",
                   {"a:notes.txt"},
                   "Error in set file attribute function.\nNothing was erased.\n",
                   {"quenz" + readOnly},
                   "for reading only (its permissions, or a read-only mount): nothing is written to it. unquenz A: "
                   "/TO:folder recovers",
                   3},
        AdviceCase{"UlmekReadOnlyImage",
                   Setup::readOnly,
                   "ulmek",
                   {"a:"},
                   "\nVorn Erase ULMEK Version 1.60\nWritten by the Vorn Erase authors.\n\n"
                   "Erasing the Vorn File Table...\n\nA:\\VORNFILE.TAB could not be erased.\n",
                   {"ulmek" + readOnly},
                   "for reading only",
                   1},
        // A path written with '/': backslashes and quotes.
        AdviceCase{"QuenzSlashPath",
                   Setup::plain,
                   "quenz",
                   {"a:/notes.txt"},
                   "Invalid switch - /NOTES.TXT\n",
                   {"quenz" + backslashes + "A:\\NOTES.TXT', in single quotes for the shell."},
                   "",
                   1},
        AdviceCase{"UnquenzSlashPath",
                   Setup::plain,
                   "unquenz",
                   {"a:/docs/notes.txt"},
                   "Invalid switch - /docs\n",
                   {"unquenz" + backslashes + "a:\\docs\\notes.txt', in single quotes for the shell."},
                   "",
                   1},
        // A one-letter switch is no path: no advice.
        AdviceCase{
            "QuenzUnknownSwitch", Setup::plain, "quenz", {"a:notes.txt", "/Q"}, "Invalid switch - /Q\n", {}, "", 1},
        // Nothing to erase: where the help is.
        AdviceCase{"QuenzNoArgument",
                   Setup::plain,
                   "quenz",
                   {},
                   "Required parameter missing\n",
                   {"quenz: name the files to erase, such as 'A:\\DOCS\\*.TXT'. Try 'quenz --help' for more "
                    "information."},
                   "",
                   1},
        // An unknown long option is refused as GNU tools refuse one, anywhere on the line.
        AdviceCase{"QuenzUnknownOption", Setup::plain, "quenz", {"--foo"}, "", unknownOption("quenz", "--foo"), "", 1},
        AdviceCase{"QuenzUnknownOptionLater",
                   Setup::plain,
                   "quenz",
                   {"a:notes.txt", "--force"},
                   "",
                   unknownOption("quenz", "--force"),
                   "",
                   1},
        AdviceCase{"UlmekUnknownOption", Setup::plain, "ulmek", {"--all"}, "", unknownOption("ulmek", "--all"), "", 1},
        AdviceCase{"UnquenzUnknownOption",
                   Setup::plain,
                   "unquenz",
                   {"a:", "--report"},
                   "",
                   unknownOption("unquenz", "--report"),
                   "",
                   1},
        // unquenz's own options, each missing what it needs.
        AdviceCase{"UnquenzJsonWithoutFile",
                   Setup::plain,
                   "unquenz",
                   {"a:", "/LIST", "--json"},
                   "",
                   unquenzRefuses("option '--json' requires an argument"),
                   "",
                   1},
        AdviceCase{"UnquenzJsonFileCannotBeMade",
                   Setup::plain,
                   "unquenz",
                   {"a:", "/LIST", "--json={dir}/no-such-folder/report.json"},
                   "",
                   {"unquenz: the report cannot be written to "},
                   "no-such-folder/report.json: No such file or directory",
                   1},
        AdviceCase{"UnquenzImageWithoutName",
                   Setup::plain,
                   "unquenz",
                   {"/LIST", "-i"},
                   "",
                   unquenzRefuses("option '-i' requires an argument"),
                   "",
                   1},
        AdviceCase{"UnquenzOffsetWithoutImage",
                   Setup::plain,
                   "unquenz",
                   {"a:", "/LIST", "--offset=512"},
                   "",
                   unquenzRefuses("--offset and --partition say where the volume lies in the image of -i IMAGE"),
                   "",
                   1},
        AdviceCase{"UnquenzOffsetNoNumber",
                   Setup::plain,
                   "unquenz",
                   {"-i", "{image}", "--offset=32k", "/LIST"},
                   "",
                   unquenzRefuses("--offset must be a number, not \"32k\""),
                   "",
                   1},
        AdviceCase{"UnquenzImageOffsetNoNumber",
                   Setup::plain,
                   "unquenz",
                   {"-i", "{image}@@1T", "/LIST"},
                   "",
                   unquenzRefuses("-i IMAGE@@OFFSET: offset must be a number, not \"1T\""),
                   "",
                   1},
        AdviceCase{"UnquenzPartitionOutOfRange",
                   Setup::plain,
                   "unquenz",
                   {"-i", "{image}", "--partition=5", "/LIST"},
                   "",
                   unquenzRefuses("--partition must be 1 to 4, not 5"),
                   "",
                   1},
        // With -i the image is the one drive, named :: (or A:).
        AdviceCase{"UnquenzImageAndAnotherLetter",
                   Setup::plain,
                   "unquenz",
                   {"-i", "{image}", "c:", "/LIST"},
                   invalidDrive,
                   {"unquenz: with -i the image is the only drive: write :: (or A:) before a path on it"},
                   "",
                   1},
        AdviceCase{"UnquenzImageNotThere",
                   Setup::plain,
                   "unquenz",
                   {"-i", "{dir}/none.img", "/LIST"},
                   unusable + ".\n",
                   {"unquenz: Drive A: cannot be used: ", "unquenz: the image named by -i, "},
                   "none.img, does not exist.",
                   1},
        AdviceCase{
            "ComUnknownOption", Setup::plain, "command.com", {"--x"}, "", unknownOption("command.com", "--x"), "", 1},
        // MTOOLSRC=/dev/null and MCWD=/dev/null mean no configuration and no current directory.
        AdviceCase{"UlmekNullConfiguration",
                   Setup::noConfiguration,
                   "ulmek",
                   {"a:"},
                   "\nVorn Erase ULMEK Version 1.60\nWritten by the Vorn Erase authors.\n\n"
                   "Erasing the Vorn File Table...\n\nA:\\VORNFILE.TAB successfully erased.\n",
                   {},
                   "",
                   0,
                   true},
        AdviceCase{"UnquenzNullConfiguration",
                   Setup::noConfiguration,
                   "unquenz",
                   {"a:", "/LIST"},
                   "A:\\VORNFILE.TAB has the wrong size for this drive; it is not used.\nNo erased files found.\n",
                   {},
                   "",
                   1}),
    caseName<AdviceCase>);

}  // namespace
