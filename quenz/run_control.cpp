// SPDX-License-Identifier: MIT
#include "quenz/run_control.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "dos/break_guard.h"
#include "common/interpreter_location.h"
#include "dos/services.h"
#include "quenz/table_window.h"

namespace quenz {

int exitCode(const RunState& state, RunEnd end) {
    switch (end) {
        case RunEnd::finished: return state.eraseExitCode;
        case RunEnd::handedToErase: return state.eraseExitCode != 0 ? state.eraseExitCode : 1;
        case RunEnd::problemReported: return 1;
        case RunEnd::driveRefused: return 2;
        case RunEnd::tableProtected: return 3;
        case RunEnd::driveChanged: return dos::driveChangedExitCode;
    }
    return 1;
}

void installBreakGuard(RunState& state) { dos::installBreakGuard(state.savedBreakVectors); }

void restoreAndSelect(RunState& state) { dos::restoreAndSelect(state.savedBreakVectors, state.startingDrive); }

void endRun(RunState&, RunEnd end) { throw RunStopped{end}; }

void stopToProtect(RunState& state, const char* message) {
    std::fputs(message, stdout);
    if (!releaseTable(state)) std::fputs("The Vorn File Table could not be put back as it was.\n", stdout);
    if (state.tableFound) dos::setAttributes(state.tablePath, dos::attrReadOnly);
    if (state.eraseRan) endRun(state, RunEnd::problemReported);
    stopIfDriveChanged(state);
    std::fputs("Nothing was erased.\n", stdout);
    endRun(state, RunEnd::tableProtected);
}

void stopIfDriveChanged(RunState& state) {
    if (!dos::driveChangedByOther(state.targetDrive)) return;
    std::fputs(dos::changedByOtherMessage(state.targetDrive, "nothing was erased.").c_str(), stdout);
    endRun(state, RunEnd::driveChanged);
}

namespace {

std::string eraseLine(const RunState& state) {
    const auto& arguments = state.eraseArguments;
    return "erase " + arguments[0] + " " + arguments[1] + " " + arguments[2];
}

}  // namespace

void startEraseEarly(const RunState& state) {
    dos::startCommandEarly(eraseLine(state), common::installedInterpreterCandidates(common::runningExecutable()));
}

void runErase(RunState& state) {
    state.eraseCommand = eraseLine(state);
    std::fflush(stdout);
    const dos::CommandResult result =
        dos::runCommand(state.eraseCommand, common::installedInterpreterCandidates(common::runningExecutable()));
    state.eraseRan = true;
    state.eraseExitCode = result.exitCode;
    if (result.exitCode == -1) {
        state.eraseExitCode = 1;
        std::fprintf(stderr, "error in system: %s\n", result.cause.c_str());
    }
}

bool releaseTable(RunState& state) {
    const bool written =
        std::find(state.windowStored.begin(), state.windowStored.end(), true) != state.windowStored.end();
    if (!state.tableOpen && !written) return true;
    if (!state.tableOpen) {
        // Closed already, with windows written since the run began: opened
        // again to put them back.
        dos::setAttributes(state.tablePath, dos::attrArchive);
        const dos::DosResult<dos::FileHandle> again = dos::openFile(state.tablePath, 2);
        if (!again) return false;
        state.tableHandle = *again;
        state.tableOpen = true;
    }
    const bool restored = restoreStoredWindows(state);
    state.tableOpen = false;
    const bool closed = static_cast<bool>(dos::closeFile(state.tableHandle));
    const bool readOnly = static_cast<bool>(dos::setAttributes(state.tablePath, dos::attrReadOnly));
    return restored && closed && readOnly;
}

void abandonToErase(RunState& state) {
    if (!releaseTable(state)) stopToProtect(state, "The Vorn File Table could not be closed.\n");
    state.eraseArguments[0] = state.upperArgument;
    runErase(state);
    endRun(state, RunEnd::handedToErase);
}

}  // namespace quenz
