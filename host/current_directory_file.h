// SPDX-License-Identifier: MIT
// The current drive and directory as mtools keeps them: the file named by
// MCWD, otherwise $HOME/.mcwd, holding what `mcd` wrote (such as "A:/DOCS").
#pragma once

#include <string>

#include "host/drive.h"

namespace dos {

struct CurrentDirectorySetting {
    Drive drive;            // A: unless the file names another
    std::string directory;  // components joined by '\', no leading or trailing one; empty for the root
};

// The file's path by mtools' rules.
std::string currentDirectoryFilePath();

// Reads the setting by mtools' rules: a missing, empty or stale (older than
// six hours) file gives A: and its root. False for a file that is there but
// cannot be read whole, or is no regular file, or is longer than 1 MiB, with
// "FILE: reason" in `error`.
bool readCurrentDirectoryFile(CurrentDirectorySetting& setting, std::string& error);

// Parses the first line of such a file ("A:/DOCS/OLD", "\\DOCS", "b:").
CurrentDirectorySetting parseCurrentDirectoryLine(const std::string& line);

}  // namespace dos
