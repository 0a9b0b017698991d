// SPDX-License-Identifier: MIT
// --help, -h and --version, as Linux users expect them of every program,
// beside the DOS-style /? texts that each program keeps answering itself.
#pragma once

#include <optional>

namespace common {

enum class Program { quenz, ulmek, unquenz, interpreter };

// When the first argument is "-h", or the first argument that begins with
// "--" (a lone "--" aside) is "--help" or "--version" or an unambiguous
// beginning of one, prints the answer on standard output and returns the
// exit code (0). The program's own long options, which take a value after
// "=" (unquenz's --json=FILE, --offset=N, --partition=N), are left to it,
// and refused without their value. Any other such argument is refused as
// GNU tools refuse an unknown option, on standard error, with exit code 1.
// Otherwise returns nothing and the program runs as usual. Called first
// from main.
std::optional<int> answerGnuOption(Program program, int argc, char** argv);

}  // namespace common
