// SPDX-License-Identifier: MIT
// The whole quenz run, from the break guard to the hand-over to ERASE.
#pragma once

#include <string>
#include <vector>

#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

// Runs quenz on the command-line arguments (the command tail split at
// blanks, program name left out). Returns how the run ended, also where a
// step stopped it on the spot (RunStopped); the caller then ends the run
// (restoreAndSelect, exitCode).
RunEnd runQuenz(RunState& state, const std::vector<std::string>& arguments);

}  // namespace quenz
