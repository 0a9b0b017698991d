// SPDX-License-Identifier: MIT
// The report of a run as it is printed: the closing count after /ALL, and
// the JSON lines of --json=FILE, one object per file.
#pragma once

#include <cstdio>

#include "unquenz/recovery_state.h"

namespace unquenz {

// Notes what became of candidate `index`.
void noteOutcome(RecoveryState& state, std::size_t index, Outcome outcome);

// "N files recovered, M not." on standard output: every file (and
// directory) /ALL looked at but twins, by what became of it.
void printClosingCount(const RecoveryState& state);

// One JSON object per chosen file, on a line of its own, into `out`:
// {"path","long_name","size","directory","verdict","how","outcome",
// "written","sha256"}. False when it could not be written.
bool writeJsonReport(const RecoveryState& state, std::FILE* out);

}  // namespace unquenz
