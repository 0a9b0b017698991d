// SPDX-License-Identifier: MIT
// ulmek [drive:]: deletes the Vorn File Table of a drive.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/gnu_options.h"
#include "dos/advice.h"
#include "dos/services.h"
#include "ulmek/remover_state.h"
#include "ulmek/table_remover.h"

// Reaches the removal only once no GNU option was answered, DOS has started and a changing session
// is open; an earlier stop returns its own exit code from here.
int main(int argc, char** argv) {
    dos::nameProgram("ulmek");
    if (const std::optional<int> answered = common::answerGnuOption(common::Program::ulmek, argc, argv))
        return *answered;
    if (const std::optional<std::string> problem = dos::startDos()) {
        std::fprintf(stderr, "ulmek: %s\n", problem->c_str());
        return 1;
    }
    ulmek::RemoverState state;
    // Without the program name, "ulmek C:" gives one argument; runUlmek goes by that count, taking
    // the current drive for none and refusing two.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Must come before runUlmek, which clears the table's attributes and deletes it.
    if (!dos::startSession(dos::SessionAccess::changing, arguments)) return dos::driveInUseExitCode;
    const ulmek::RemoverEnd end = ulmek::runUlmek(state, arguments);
    std::fflush(stdout);
    return ulmek::exitCode(end);
}
