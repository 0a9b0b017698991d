// ulmek [drive:]: deletes a drive's Vorn File Table whatever its attributes,
// so that quenz can build a new one.
#pragma once

#include <string>
#include <vector>

#include "ulmek/remover_state.h"

namespace ulmek {

// How a run ended: a refusal (a malformed drive argument, a drive that
// cannot be selected, too many arguments, a table that could not be
// deleted) is a failure; help, no table and a deleted table are not.
enum class RemoverEnd {
    finished,
    refused,
};

constexpr int exitCode(RemoverEnd end) { return end == RemoverEnd::refused ? 1 : 0; }

// Runs ulmek on the command-line arguments (program name left out). Every
// end puts the break handlers back and selects the starting drive again.
RemoverEnd runUlmek(RemoverState& state, const std::vector<std::string>& arguments);

// Accepts a drive part of a letter and a colon, whatever follows it.
// Otherwise says "Parameter format not correct" and returns false.
bool checkDriveArgument(const RemoverState& state);

enum class Removal {
    deleted,
    notFound,     // reported here
    notDeletable, // reported here
};

// Clears the table's attributes, looks for it and deletes it.
Removal removeTable(RemoverState& state);

}  // namespace ulmek
