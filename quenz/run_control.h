// How a quenz run is guarded, hands the user's arguments to ERASE, and ends.
// Every end of a run after installBreakGuard goes through restoreAndSelect.
#pragma once

#include "quenz/run_state.h"

namespace quenz {

// How a run ended. Only handing the arguments to ERASE without doing our own
// work counts as a failure; the help text, a normal end and the problems a
// run reports itself all end with success.
enum class RunEnd {
    finished,
    handedToErase,
    // The drive could not be read as a FAT12 or FAT16 volume: nothing was
    // recorded and nothing erased.
    driveRefused,
};

// The process exit code of each end.
constexpr int exitCode(RunEnd end) {
    return end == RunEnd::handedToErase ? 1 : end == RunEnd::driveRefused ? 2 : 0;
}

// Saves the Ctrl-Break and Ctrl-C handlers in savedBreakVectors and points
// both at the do-nothing handler.
void installBreakGuard(RunState& state);

// Puts the saved handlers back and selects startingDrive again.
void restoreAndSelect(RunState& state);

// restoreAndSelect, then ends the process with the exit code of `end`. For
// the places deep inside a run that must stop it on the spot.
[[noreturn]] void endRun(RunState& state, RunEnd end);

// Builds eraseCommand, "erase" and the three eraseArguments each behind one
// blank (empty ones leave their blank), and hands it to the command
// interpreter. When the interpreter cannot be started, says why on standard
// error; ERASE's own result is not looked at.
void runErase(RunState& state);

// When the recording pass holds the table open (tableOpen), closes it and
// makes it read-only again, storing nothing: the pass gives up only before
// it records anything, and a table left writable could be deleted by a plain
// ERASE *.* in the root, with every chain recorded by earlier runs.
void releaseTable(RunState& state);

// Gives ERASE the user's arguments unchanged (the first upper-cased), then
// ends the run as handed to ERASE. Nothing of the recovery table is stored;
// an open table is released first (releaseTable).
[[noreturn]] void abandonToErase(RunState& state);

}  // namespace quenz
