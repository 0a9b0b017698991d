// SPDX-License-Identifier: MIT
// ERASE and DEL: deleting files as the DOS prompt does.
#pragma once

#include <string_view>

namespace interpreter {

// Runs ERASE with the text after the command word. Messages go to standard
// output. Returns 0 when no error was reported, 1 otherwise.
int eraseCommand(std::string_view parameters);

}  // namespace interpreter
