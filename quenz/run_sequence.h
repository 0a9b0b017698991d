// The whole quenz run, from the break guard to the hand-over to ERASE.
#pragma once

#include <string>
#include <vector>

#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

// Runs quenz on the command-line arguments (the command tail split at
// blanks, program name left out). Returns how the run ended, with the break
// guard removed and the starting drive current again; some ends stop the
// process on the spot instead (abandonToErase, endRun).
RunEnd runQuenz(RunState& state, const std::vector<std::string>& arguments);

}  // namespace quenz
