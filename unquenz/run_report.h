// SPDX-License-Identifier: MIT
// What became of each file a run handled: for the closing count of /ALL
// and for the report in JSON lines (--json=FILE) that labs read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace unquenz {

enum class Outcome {
    notReached,    // the run ended before it came to the file
    listed,        // /LIST
    recovered,     // restored in place
    copied,        // written into the /TO: folder (a directory: its folder made)
    notRecovered,  // asked for (or looked at by /ALL) and not brought back
    declined,      // the answer was N
    skipped,       // a guess, and no terminal to ask at
    twin,          // the same file as another entry, which stands for it
};

struct FileReport {
    Outcome outcome = Outcome::notReached;
    std::string written;  // the file or folder made under /TO:
    std::string sha256;   // of the bytes written there, for a file
};

// By candidate (RecoveryState::candidates), and the candidates the run
// chose, in the order it handled them.
// `out` is the --json file while the run is on.
struct RunReport {
    std::vector<FileReport> files;
    std::vector<std::size_t> chosen;
    std::FILE* out = nullptr;
};

}  // namespace unquenz
