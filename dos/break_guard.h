// SPDX-License-Identifier: MIT
// The guard both programs keep over their run: Ctrl-Break (Ctrl-\) and
// Ctrl-C are pointed at a handler that does nothing, and at every end the
// handlers found at start and the starting drive are put back.
#pragma once

#include <cstdint>

#include "dos/services.h"

namespace dos {

struct SavedBreakVectors {
    InterruptVector ctrlBreak;  // INT 1Bh
    InterruptVector ctrlC;      // INT 23h
};

// The do-nothing handler: returns at once, touching no state.
void ignoreBreak(int signalNumber);

// Saves both vectors, then points them at ignoreBreak with the break
// signals held back between the two changes.
void installBreakGuard(SavedBreakVectors& saved);

// Puts both saved vectors back (1Bh first) with the break signals held back,
// then selects `startingDrive`.
void restoreAndSelect(const SavedBreakVectors& saved, Drive startingDrive);

}  // namespace dos
