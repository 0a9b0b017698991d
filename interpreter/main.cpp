// SPDX-License-Identifier: MIT
// command.com: runs one command line, given as "command.com /c LINE".
// ERASE and DEL are its commands.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/command_tail.h"
#include "interpreter/erase_command.h"
#include "common/gnu_options.h"
#include "dos/advice.h"
#include "dos/services.h"
#include "ondisk/short_name.h"

namespace {

int runLine(const std::string& line) {
    const dos::CommandLine command = dos::splitCommand(line);
    if (command.command.empty()) return 0;
    if (command.command == "ERASE" || command.command == "DEL") return interpreter::eraseCommand(command.rest);
    std::fputs("Bad command or file name\n", stdout);
    return 1;
}

// The parameters of the line's command, switches as typed.
std::vector<std::string> parameterTexts(const std::string& line) {
    std::vector<std::string> texts;
    for (const dos::Parameter& p : dos::splitParameters(dos::splitCommand(line).rest)) texts.push_back(p.text);
    return texts;
}

}  // namespace

// As a shell gives for a command that Ctrl-C ended.
constexpr int interruptedExitCode = 130;

int main(int argc, char** argv) {
    // Started ahead of its command: nothing is read before the go.
    if (!dos::awaitStarter()) return 0;
    // Started by quenz, its advice goes under quenz's name.
    dos::nameProgramAfterStarter("command.com");
    if (const std::optional<int> answered = common::answerGnuOption(common::Program::interpreter, argc, argv))
        return *answered;
    if (argc < 2 || dos::upperDos(argv[1]) != "/C") {
        std::fputs(
            "Usage: command.com /c COMMAND-LINE\n"
            "Runs one command line; its commands are ERASE and DEL.\n",
            stderr);
        return argc >= 2 && std::string(argv[1]) == "/?" ? 0 : 1;
    }
    if (const std::optional<std::string> problem = dos::startDos()) {
        std::fprintf(stderr, "command.com: %s\n", problem->c_str());
        return 1;
    }
    // The line normally arrives as one argument; words given separately
    // are joined with blanks, as a DOS command tail would hold them.
    std::string line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
    // ERASE changes the drive its file argument names: the run holds it
    // exclusively from the start (or works inside the lock of the program
    // that started it).
    if (!dos::startSession(dos::SessionAccess::changing, parameterTexts(line))) return dos::driveInUseExitCode;
    // ERASE's deletions are written back together at the command's end.
    dos::bufferDeletions();
    // Ctrl-C while the command works ends it before anything reaches the
    // disk: nothing is erased. (At a question it is a key, read as N.)
    dos::catchBreak();
    int result = runLine(line);
    if (dos::breakPressed()) {
        dos::abandonChanges();
        std::fputs("^C\n", stdout);
        std::fflush(stdout);
        return interruptedExitCode;
    }
    // What the command deleted reaches the disk before the interpreter ends.
    if (const std::optional<dos::Drive> failed = dos::diskReset()) {
        if (dos::driveChangedByOther(*failed)) {
            // Nothing of the command's deletions was written.
            std::fputs(dos::changedByOtherMessage(*failed, "nothing was erased.").c_str(), stdout);
            result = dos::driveChangedExitCode;
        } else {
            std::printf("General failure on drive %c\n", failed->letter());
            result = 1;
        }
    }
    std::fflush(stdout);
    return result;
}
