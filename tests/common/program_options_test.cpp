// SPDX-License-Identifier: MIT
// --help, -h, --version and the DOS /? of each of the four programs, run as
// built: what goes to which stream, the exit code, and that answering an
// option never touches a drive (the drive's image stays byte for byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/shared_images.h"
#include "tests/support/test_environment.h"

namespace {

using vorn_test::caseName;
using vorn_test::rows_by_name::PrintTo;

struct OptionCase {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::string outStart;  // what standard output begins with
    std::string outHas;    // and holds somewhere ("" for nothing more)
    std::string errStart;  // what standard error begins with ("" for nothing at all)
};

const std::string versionLicence = "Copyright (c) the Vorn Erase authors.\nLicense: MIT";

class ProgramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ProgramOptions, AnswerOnTheirStreamsAndTouchNoDrive) {
    const OptionCase& c = GetParam();
    vorn_test::TestEnvironment env;
    const auto image = vorn_test::sharedImage(
        env, "program-options", "a.img", {"-F", "12"}, 1440, [](vorn_test::TestEnvironment& maker) {
            maker.putFile("A:/HELP.TXT", "a file that a help request must not erase");
            maker.putFile("A:/-H", "named like the short option");
        });
    env.addDrive('A', image);
    env.setCurrentDirectory("A:/");
    const std::vector<std::uint8_t> before = vorn_test::readBytes(image);

    std::vector<std::string> argv{vorn_test::programPath(c.program).string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const vorn_test::ProcessResult result = env.run(argv);

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart) << result.out;
    if (!c.outHas.empty()) {
        EXPECT_NE(result.out.find(c.outHas), std::string::npos) << result.out;
    }
    if (c.errStart.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.err.substr(0, c.errStart.size()), c.errStart) << result.err;
    }
    EXPECT_EQ(vorn_test::readBytes(image), before);
}

OptionCase help(const std::string& name, const std::string& program, const std::string& option,
                const std::string& usage) {
    return {name, program, {option}, "Usage: " + usage + "\n", "-h, --help", ""};
}

OptionCase version(const std::string& name, const std::string& program, const std::string& shown,
                   std::vector<std::string> arguments = {"--version"}) {
    return {name, program, std::move(arguments), shown + " (Vorn Erase) 1.60\n" + versionLicence, "", ""};
}

const std::string unquenzUsage =
    "unquenz [-i IMAGE [--offset=N] [--partition=N]] [drive:][path][filename]\n"
    "               [/LIST | /ALL] [/TO:folder] [/S] [/GUESS] [--json=FILE]";

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramOptions,
    ::testing::Values(
        help("QuenzHelp", "quenz", "--help", "quenz [drive:][path]filename [/P]"),
        help("QuenzH", "quenz", "-h", "quenz [drive:][path]filename [/P]"), version("QuenzVersion", "quenz", "quenz"),
        // Only the first argument is read as an option: what follows changes nothing.
        version("QuenzVersionFirst", "quenz", "quenz", {"--version", "A:\\HELP.TXT"}),
        // A long option is read anywhere, and by any unambiguous beginning.
        version("QuenzVersionLater", "quenz", "quenz", {"A:\\HELP.TXT", "--version"}),
        version("UlmekVersionShortened", "ulmek", "ulmek", {"--vers"}),
        help("UnquenzHelpShortened", "unquenz", "--he", unquenzUsage),
        // unquenz's own long options are no answer: the help that follows is.
        OptionCase{"UnquenzHelpAfterItsOwnOption",
                   "unquenz",
                   {"--json=report.json", "--help"},
                   "Usage: " + unquenzUsage + "\n",
                   "--json=FILE",
                   ""},
        OptionCase{
            "QuenzDos", "quenz", {"/?"}, "\nVorn Erase QUENZ Version 1.60\n", "QUENZ [drive:][path]filename [/P]", ""},
        help("UlmekHelp", "ulmek", "--help", "ulmek [drive:]"), help("UlmekH", "ulmek", "-h", "ulmek [drive:]"),
        version("UlmekVersion", "ulmek", "ulmek"),
        OptionCase{"UlmekDos", "ulmek", {"/?"}, "\nVorn Erase ULMEK Version 1.60\n", "ULMEK [drive:]", ""},
        help("UnquenzHelp", "unquenz", "--help", unquenzUsage), help("UnquenzH", "unquenz", "-h", unquenzUsage),
        version("UnquenzVersion", "unquenz", "unquenz"),
        OptionCase{"UnquenzDos", "unquenz", {"/?"}, "\nVorn Erase UNQUENZ Version 1.60\n", "UNQUENZ", ""},
        help("ComHelp", "command.com", "--help", "command.com /c COMMAND-LINE"),
        help("ComH", "command.com", "-h", "command.com /c COMMAND-LINE"),
        version("ComVersion", "command.com", "command.com"),
        OptionCase{"ComDos", "command.com", {"/?"}, "", "", "Usage: command.com /c COMMAND-LINE\n"}),
    caseName<OptionCase>);

// The help and version texts are an answer, not a run: a full or closed
// standard output makes them fail instead of claiming success.
TEST(ProgramOptionsOutput, FullStandardOutputIsAFailure) {
    for (const std::string program : {"quenz", "ulmek", "unquenz", "command.com"}) {
        for (const std::string option : {"--help", "--version"}) {
            const vorn_test::ProcessResult result = vorn_test::runProcess(
                {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", vorn_test::programPath(program).string(), option});
            EXPECT_EQ(result.exitCode, 1) << program << " " << option;
        }
    }
}

}  // namespace
