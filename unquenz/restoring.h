// SPDX-License-Identifier: MIT
// Bringing one erased entry back: in place on the drive, or as a copy in a
// folder of this computer.
#pragma once

#include <cstddef>
#include <string>

#include "unquenz/recovery_state.h"

namespace unquenz {

// First characters tried, in order, where the one wanted is taken.
inline constexpr const char* firstCharacters = "#$&-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// True when `c` may begin a file name.
bool validFirstCharacter(char c);
// True when a live entry of the candidate's directory already has the name
// it would get with `first`.
bool nameTaken(RecoveryState& state, const Candidate& candidate, char first);
// The first character of the fixed list under which the name is free.
char freeFirstCharacter(RecoveryState& state, const Candidate& candidate);

// Restores the candidate in place. The directory and the FAT are read
// again first, unless what the run holds of them is what the drive holds
// (its session holds the drive, and nothing was let go of since), and the
// restore goes on only while the entry is still the erased one seen before
// and its clusters are still free. Then the chain goes into every FAT copy
// (the end mark on the last cluster), a barrier follows, and only then the
// long name's entries and the entry's first character, so that an
// interruption leaves at worst lost clusters, never an entry over free ones.
// An erased directory's own entries are left as they are.
//
// While batching (/ALL in place), the writes of a file wait in
// state.pending until filesPerBarrier files wait, a directory comes, or
// writePendingRestores(): then one FAT write and one barrier serve them all.
// True when the file is restored or waits; false, with the message, when it
// cannot be restored.
inline constexpr std::size_t filesPerBarrier = 512;
bool restoreInPlace(RecoveryState& state, Candidate& candidate, char first);
// Whether the candidate may wait with the pending restores: a file none of
// whose clusters a pending chain holds (a directory is written before what
// comes after it).
bool joinsPendingRestores(const RecoveryState& state, const Candidate& candidate);
// Writes what waits: the chains into every FAT copy, the barrier, the
// changed directory sectors, each run of neighbouring sectors at once; then
// prints each file's result after its own lines (state.heldOutput). A file
// whose writes failed is not restored (and says so), and the run reads the
// drive again before it relies on it. False when any failed.
bool writePendingRestores(RecoveryState& state);
// What the run holds of the drive may differ from it now (the drive was
// let go of while a question waited, or a write failed): every directory
// and the FAT are read again before a restore relies on them.
void markDriveUnread(RecoveryState& state);

// Copies the file's bytes to a new file of the host folder (under the
// folders made for the erased directories it lies in), never replacing
// one: where the name is taken, the next free first character is used. The
// copy keeps the entry's date and time. For an erased directory, makes the
// folder; where an erased directory's folder was not made, the first of its
// files makes one under a placeholder name.
bool copyToHost(RecoveryState& state, Candidate& candidate, char first);

}  // namespace unquenz
