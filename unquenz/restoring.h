// SPDX-License-Identifier: MIT
// Bringing one erased entry back: in place on the drive, or as a copy in a
// folder of this computer.
#pragma once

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

// Reads the directory again and goes on only while the entry is still the
// erased one seen before and its clusters are still free in the FAT read
// again now; then writes the chain into every FAT copy (the end mark on the
// last cluster), and only then the first character into the entry, so that
// an interruption leaves at worst lost clusters, never an entry over free
// ones. An erased directory's own entries are left as they are.
bool restoreInPlace(RecoveryState& state, Candidate& candidate, char first);

// Copies the file's bytes to a new file of the host folder (under the
// folders made for the erased directories it lies in), never replacing
// one: where the name is taken, the next free first character is used. The
// copy keeps the entry's date and time. For an erased directory, makes the
// folder.
bool copyToHost(RecoveryState& state, Candidate& candidate, char first);

}  // namespace unquenz
