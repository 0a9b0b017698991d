// SPDX-License-Identifier: MIT
#include "dos/break_guard.h"

namespace dos {

// Swaps the Ctrl-Break and Ctrl-C handlers for a run; SavedBreakVectors carries the old ones from
// installBreakGuard to restoreAndSelect.
void ignoreBreak(int) {}

void installBreakGuard(SavedBreakVectors& saved) {
    // A second call with the same saved would store ignoreBreak here and lose the handlers found
    // first.
    saved.ctrlBreak = getVector(breakVector);
    saved.ctrlC = getVector(ctrlCVector);
    const InterruptVector guard = InterruptVector::handler(ignoreBreak);
    disableInterrupts();
    setVector(breakVector, guard);
    setVector(ctrlCVector, guard);
    enableInterrupts();
}

void restoreAndSelect(const SavedBreakVectors& saved, Drive startingDrive) {
    disableInterrupts();
    setVector(breakVector, saved.ctrlBreak);
    setVector(ctrlCVector, saved.ctrlC);
    enableInterrupts();
    selectDrive(startingDrive);
}

}  // namespace dos
