// SPDX-License-Identifier: MIT
// Where the command.com installed with quenz lives: beside the running
// program, or in the install's own folder for it below the prefix.
#pragma once

#include <string>
#include <vector>

namespace common {

// The folder the installed interpreter lives in, below the install's prefix
// (the parent of the folder holding the programs).
inline constexpr const char* installedInterpreterFolder = "libexec/vorn-erase";

// The running program's own file (/proc/self/exe); empty when unknown.
std::string runningExecutable();

// The places an installed command.com can be, in the order they are tried:
// beside `executable`, then PREFIX/libexec/vorn-erase/command.com where
// `executable` is PREFIX/SOMEDIR/name. None for an empty `executable`.
std::vector<std::string> installedInterpreterCandidates(const std::string& executable);

}  // namespace common
