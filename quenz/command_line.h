// SPDX-License-Identifier: MIT
// The argument as quenz reads it: split into its drive, directory, name and
// extension parts, and the help request with its text.
#pragma once

#include <string_view>

#include "quenz/run_state.h"

namespace quenz {

// Splits upperArgument the way DOS does, into parts that together give the
// whole argument back:
//   drivePart      the first two characters when the second is a colon
//   directoryPart  from there up to and including the last '\' or '/'
//   extensionPart  from the last dot behind the directory part to the end
//   namePart       what lies between
// Each part is cut at dos::maxPartLength characters.
void splitArgument(RunState& state);
// The same split of another text (what ERASE will take as its file).
void splitArgument(RunState& state, std::string_view argument);

// "/?", "A:/?", "/?X": the directory part begins with '/' and the name part
// with '?'. A lone "?" is an ordinary name.
bool helpRequested(const RunState& state);

// The banner and the usage lines, on standard output.
void printHelp();

}  // namespace quenz
