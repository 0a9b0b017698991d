// SPDX-License-Identifier: MIT
// quenz [drive:][path]filename [/P]: records the cluster chains of the files
// ERASE is about to delete, then lets ERASE delete them.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/gnu_options.h"
#include "dos/advice.h"
#include "dos/services.h"
#include "quenz/run_sequence.h"
#include "quenz/run_state.h"

int main(int argc, char** argv) {
    dos::nameProgram("quenz");
    if (const std::optional<int> answered = common::answerGnuOption(common::Program::quenz, argc, argv))
        return *answered;
    if (const std::optional<std::string> problem = dos::startDos()) {
        std::fprintf(stderr, "quenz: %s\n", problem->c_str());
        return 1;
    }
    // Alive until the process ends.
    static quenz::RunState state;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!dos::startSession(dos::SessionAccess::changing, arguments)) return dos::driveInUseExitCode;
    const quenz::RunEnd end = quenz::runQuenz(state, arguments);
    // The one end of every run.
    dos::dropEarlyCommand();
    quenz::restoreAndSelect(state);
    std::fflush(stdout);
    return quenz::exitCode(state, end);
}
