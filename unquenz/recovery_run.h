// SPDX-License-Identifier: MIT
// An unquenz run from start to end.
#pragma once

#include <string>
#include <vector>

#include "unquenz/recovery_state.h"

namespace unquenz {

// Returns the exit code: 0 when everything asked for was done, 1 otherwise.
int runUnquenz(RecoveryState& state, const std::vector<std::string>& arguments);

}  // namespace unquenz
