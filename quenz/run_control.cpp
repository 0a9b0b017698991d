#include "quenz/run_control.h"

#include <cstdio>
#include <cstdlib>

#include "dos/break_guard.h"
#include "dos/services.h"

namespace quenz {

void installBreakGuard(RunState& state) { dos::installBreakGuard(state.savedBreakVectors); }

void restoreAndSelect(RunState& state) {
    dos::restoreAndSelect(state.savedBreakVectors, static_cast<std::uint8_t>(state.startingDrive));
}

void endRun(RunState& state, RunEnd end) {
    restoreAndSelect(state);
    std::fflush(stdout);
    std::exit(exitCode(end));
}

void runErase(RunState& state) {
    const auto& arguments = state.eraseArguments;
    state.eraseCommand = "erase " + arguments[0] + " " + arguments[1] + " " + arguments[2];
    const dos::CommandResult result = dos::runCommand(state.eraseCommand);
    if (result.exitCode == -1) {
        std::fflush(stdout);
        std::fprintf(stderr, "error in system: %s\n", result.cause.c_str());
    }
}

void releaseTable(RunState& state) {
    if (!state.tableOpen) return;
    state.tableOpen = false;
    dos::closeFile(state.tableHandle);
    dos::setAttributes(state.tablePath, dos::attrReadOnly);
}

void abandonToErase(RunState& state) {
    releaseTable(state);
    state.eraseArguments[0] = state.upperArgument;
    runErase(state);
    endRun(state, RunEnd::handedToErase);
}

}  // namespace quenz
