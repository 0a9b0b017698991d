// SPDX-License-Identifier: MIT
// Finding command.com when COMSPEC names none: at the places the caller
// knows of first, then along PATH.
#pragma once

#include <string>
#include <vector>

namespace dos {

// The interpreter to start: the first of `firstCandidates`, then of PATH's
// folders (`pathVariable`, null for a default list; an empty element is the
// working directory), that is a regular file we may run. Empty when there
// is none, with `error` ENOENT, or EACCES where one was found that may not
// be run.
std::string locateInterpreter(const std::vector<std::string>& firstCandidates, const char* pathVariable, int& error);

}  // namespace dos
