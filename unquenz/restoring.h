// Bringing one erased file back: in place on the drive, or as a copy in a
// folder of this computer.
#pragma once

#include <string>

#include "unquenz/recovery_state.h"

namespace unquenz {

// First characters tried, in order, where the one wanted is taken.
inline constexpr const char* firstCharacters = "#$&-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// True when `c` may begin a file name.
bool validFirstCharacter(char c);
// The entry's name as NAME.EXT with `first` as its first character.
std::string nameWith(const RecoveryState& state, std::size_t index, char first);
// True when a live entry of the directory already has that name.
bool nameTaken(const RecoveryState& state, std::size_t index, char first);

// Reads the directory again and goes on only while the entry is still the
// erased one seen before; then writes the chain into every FAT copy (the end
// mark on the last cluster), and only then the first character into the
// entry, so that an interruption leaves at worst lost clusters, never an
// entry over free ones.
bool restoreInPlace(RecoveryState& state, const Candidate& candidate, char first);

// Copies the file's bytes to a new file of the host folder, never replacing
// one: where the name is taken, the next free first character is used.
bool copyToHost(RecoveryState& state, const Candidate& candidate, char first);

}  // namespace unquenz
