// SPDX-License-Identifier: MIT
// What a run says on standard error beside a DOS message: the Linux-side
// cause and what to do about it, as "PROGRAM: text", each text once per run.
// The DOS messages themselves stay on standard output as they are.
#pragma once

#include <string>
#include <string_view>

#include "host/drive.h"

namespace dos {

// The variable through which a started interpreter learns the name of the
// program that started it, so that its advice goes under the name the
// user typed.
inline constexpr const char* programNameVariable = "VORN_PROGRAM";

// Names the running program (called first from main). The interpreter
// takes the name its starter hands down, when there is one.
void nameProgram(std::string_view name);
void nameProgramAfterStarter(std::string_view name);
// The name the advice goes under; the executable's own name until
// nameProgram.
const std::string& programName();

// Prints "PROGRAM: text" and a newline on standard error, unless the run
// has given that text already.
void advise(const std::string& text);

// After "Invalid drive specification" for a path that begins with `path`:
// when its drive is no letter or one that no configuration file describes,
// names the files that were read and shows a description to add.
void adviseUnknownDrive(std::string_view path);

// A change refused because the drive's image may only be read: says so,
// and that unquenz /TO: recovers from it without writing.
void adviseReadOnly(Drive drive);

// The drive's image could not be opened because it is not there: where it
// is described, and how to describe a drive of one's own.
void adviseMissingImage(Drive drive, const std::string& path);

}  // namespace dos
