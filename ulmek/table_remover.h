// SPDX-License-Identifier: MIT
// ulmek [drive:]: deletes a drive's Vorn File Table whatever its attributes,
// so that quenz can build a new one.
#pragma once

#include <string>
#include <vector>

#include "ulmek/remover_state.h"

namespace ulmek {

// How a run ended: a refusal (an argument that is not a drive letter and a
// colon alone, a drive that cannot be selected, too many arguments, a table
// that could not be deleted) is a failure (1), a drive that holds no volume
// that can be used another (2); help, no table and a deleted table are not.
enum class RemoverEnd {
    finished,
    refused,
    driveUnusable,
    driveChanged,  // another program changed the drive under the delete
};

constexpr int exitCode(RemoverEnd end) {
    return end == RemoverEnd::refused ? 1 : end == RemoverEnd::driveUnusable || end == RemoverEnd::driveChanged ? 2 : 0;
}

// Runs ulmek on the command-line arguments (program name left out). Every
// end puts the break handlers back and selects the starting drive again.
RemoverEnd runUlmek(RemoverState& state, const std::vector<std::string>& arguments);

// Accepts a letter and a colon, with nothing before or after them.
// Otherwise says "Parameter format not correct - ARG" and returns false.
bool checkDriveArgument(const RemoverState& state);

enum class Removal {
    deleted,
    notFound,       // reported here
    notDeletable,   // reported here
    driveUnusable,  // reported here
    driveChanged,   // reported here
};

// Clears the table's attributes, looks for it and deletes it. Only "no such
// file" from the search means there is no table; a drive whose volume
// cannot be read is said to be unusable.
Removal removeTable(RemoverState& state);

}  // namespace ulmek
