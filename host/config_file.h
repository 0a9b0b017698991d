// SPDX-License-Identifier: MIT
// Reading a configuration file of the user's (the mtools configuration, the
// current-directory file): only a regular file is read, and only up to a
// size no such file reaches, so that a FIFO cannot hang a program and
// /dev/zero cannot exhaust its memory. The null device is the one other
// thing read: as an empty file (MTOOLSRC=/dev/null, "no configuration").
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace dos {

// The largest configuration file read: 1 MiB.
inline constexpr std::size_t configFileLimit = 1024 * 1024;

enum class ConfigRead { ok, missing, refused };

struct ConfigFile {
    std::string text;
    std::time_t modified = 0;  // the file's modification time
};

// Reads the whole of `path` into `file`. A file that is not there (or whose
// folder is not) is `missing`; anything else that keeps it from being read
// whole is `refused`, with the reason in `reason` ("not a regular file but
// a FIFO", "longer than 1 MiB (N bytes)", "cannot open it (Permission
// denied)").
ConfigRead readConfigFile(const std::string& path, ConfigFile& file, std::string& reason);

}  // namespace dos
