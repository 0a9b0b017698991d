// SPDX-License-Identifier: MIT
// unquenz's command line: [drive:][path][filename] and the switches /LIST,
// /ALL, /TO:DIR, /S, /GUESS and /?, in any order and any case.
#pragma once

#include <string>
#include <vector>

#include "unquenz/recovery_state.h"

namespace unquenz {

// Fills `request`. False with the message printed for a bad switch or a
// second file name.
bool parseCommandLine(const std::vector<std::string>& arguments, Request& request);

void printHelp();

}  // namespace unquenz
