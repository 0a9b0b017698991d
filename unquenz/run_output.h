// SPDX-License-Identifier: MIT
// What an unquenz run prints about the files it handles. While restores
// wait to be written together (RecoveryState::batching), the lines wait
// with them, so that each file's result still follows its own lines.
#pragma once

#include <string>

#include "unquenz/recovery_state.h"

namespace unquenz {

// printf, into state.heldOutput while batching, else to stdout.
[[gnu::format(printf, 2, 3)]] void say(RecoveryState& state, const char* format, ...);
void sayText(RecoveryState& state, const std::string& text);
// Prints what is held and lets go of it.
void printHeldOutput(RecoveryState& state);

}  // namespace unquenz
