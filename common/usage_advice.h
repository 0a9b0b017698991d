// SPDX-License-Identifier: MIT
// What a refused command line is told on standard error beside the DOS
// message: how to write what the user meant (dos::advise).
#pragma once

#include <string_view>

namespace common {

// After "Invalid switch - /X" for a switch that is the rest of a path
// written with '/' ("c:/notes.txt"): DOS paths take '\', and the shell
// wants them quoted. `argument` is the path as typed.
void adviseBackslashes(std::string_view argument);

// After "Required parameter missing": what to name, and where the help is.
void adviseFileNeeded();

}  // namespace common
