// SPDX-License-Identifier: MIT
// Where quenz finds the command interpreter when COMSPEC names none: the
// command.com installed with it, then command.com along PATH.
#pragma once

#include <string>
#include <vector>

namespace dos {

// The folder the installed interpreter lives in, below the install's prefix
// (the parent of the folder holding the programs).
inline constexpr const char* installedInterpreterFolder = "libexec/vorn-erase";

// The running program's own file (/proc/self/exe); empty when unknown.
std::string runningExecutable();

// The places an installed command.com can be, in the order they are tried:
// beside `executable`, then PREFIX/libexec/vorn-erase/command.com where
// `executable` is PREFIX/SOMEDIR/name. None for an empty `executable`.
std::vector<std::string> installedInterpreterCandidates(const std::string& executable);

// The interpreter to start: the first of the installed candidates, then of
// PATH's folders (`pathVariable`, null for a default list; an empty element
// is the working directory), that is a regular file we may run. Empty when
// there is none, with `error` ENOENT, or EACCES where one was found that may
// not be run.
std::string locateInterpreter(const std::string& executable, const char* pathVariable, int& error);

}  // namespace dos
