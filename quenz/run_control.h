// SPDX-License-Identifier: MIT
// How a quenz run is guarded, hands the user's arguments to ERASE, and ends.
// A run ends in one place: runQuenz gives back how it ended, and main puts
// the break handlers and the starting drive back and turns the end into the
// exit code. Where a step deep inside the run must stop it on the spot, it
// throws RunStopped, which runQuenz catches.
#pragma once

#include "quenz/run_state.h"

namespace quenz {

// How a run ended.
enum class RunEnd {
    // ERASE ran on the recorded files, or the help text was shown: the exit
    // code is ERASE's (0 when it reported nothing).
    finished,
    // The arguments went to ERASE unrecorded: ERASE's code, at least 1.
    handedToErase,
    // A problem quenz reported itself after the erase had run (exit 1).
    problemReported,
    // The drive could not be read as a FAT12 or FAT16 volume: nothing was
    // recorded and nothing erased (exit 2).
    driveRefused,
    // The run ended before the erase so that no file is deleted without its
    // chain and no recorded chain is lost: the table is as it was (or, when
    // there was none, there is none), nothing was erased (exit 3).
    tableProtected,
    // Another program changed the drive while the run had it: what the run
    // was about to write over that change was not written, and nothing was
    // erased (exit 2).
    driveChanged,
};

// The exception that carries an end from deep inside a run to runQuenz.
struct RunStopped {
    RunEnd end;
};

// The process exit code of a run that ended with `end`.
int exitCode(const RunState& state, RunEnd end);

// Saves the Ctrl-Break and Ctrl-C handlers in savedBreakVectors and points
// both at the do-nothing handler.
void installBreakGuard(RunState& state);

// Puts the saved handlers back and selects startingDrive again.
void restoreAndSelect(RunState& state);

// Stops the run on the spot with `end` (throws RunStopped).
[[noreturn]] void endRun(RunState& state, RunEnd end);

// Prints `message` (when not empty) and stops the run to keep the promise:
// an open table is put back as it was (every window stored so far gets its
// bytes from before the run again), closed and made read-only again, and
// the run ends as tableProtected, or as problemReported when the erase has
// already run.
[[noreturn]] void stopToProtect(RunState& state, const char* message);
// When a write to the target drive was refused because another program had
// changed it, says so and ends the run (nothing is erased then).
void stopIfDriveChanged(RunState& state);

// Builds eraseCommand, "erase" and the three eraseArguments each behind one
// blank (empty ones leave their blank), and hands it to the command
// interpreter; its exit code goes into eraseExitCode. When the interpreter
// cannot be started, says why on standard error, and eraseExitCode is 1.
// Starts the interpreter for the erase runErase will run, ahead of time (it
// waits until runErase lets it go), so that its start overlaps the run.
void startEraseEarly(const RunState& state);
void runErase(RunState& state);

// When the recording pass holds the table open (tableOpen), puts back what
// was stored so far, closes it and makes it read-only again: the pass gives
// up only before it records anything, and a table left writable could be
// deleted by a plain ERASE *.* in the root, with every chain recorded by
// earlier runs. False when the table could not be put back or closed.
bool releaseTable(RunState& state);

// Gives ERASE the user's arguments unchanged (the first upper-cased), then
// ends the run as handed to ERASE. Nothing of the recovery table is stored;
// an open table is released first (releaseTable), and when that fails the
// run stops to protect the table instead, without running ERASE.
[[noreturn]] void abandonToErase(RunState& state);

}  // namespace quenz
