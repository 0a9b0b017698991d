// SPDX-License-Identifier: MIT
// The command line: vornfs [options] X:|IMAGE MOUNTPOINT, with -f, -d and
// the -o options a FUSE FAT mount takes.
#pragma once

#include <string>
#include <vector>

#include "vornfs/mount_state.h"

namespace vornfs {

// Reads the arguments (without the program name) into `options`. False,
// with the reason in `error`, for an unknown option or a missing operand.
bool parseMountOptions(const std::vector<std::string>& arguments, MountOptions& options, std::string& error);

// The usage text printed by --help.
const char* usageText();

}  // namespace vornfs
