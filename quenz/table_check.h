// SPDX-License-Identifier: MIT
// Making sure the drive has a recovery table of exactly one FAT's size
// before anything is erased: finding it, or building an empty one, or asking
// whether to erase without one.
#pragma once

namespace quenz {

struct RunState;

// Returns with a table of the right size (found or just built), or with
// state.tableUnavailable set when the user chose to go on without one; in
// every other case ends the run without erasing.
void checkTable(RunState& state);
// Returns when the drive has room for a table; otherwise prints why and,
// while questions are allowed, asks whether to go on without one.
void checkFreeSpace(RunState& state);
// Builds the empty, read-only table, or reports why none was built.
void createTable(RunState& state);
// "Proceed with erase anyway (Y/N)? ": true for Y, false for N and at the
// end of input.
bool askToProceed();

}  // namespace quenz
