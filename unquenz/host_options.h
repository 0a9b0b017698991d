// SPDX-License-Identifier: MIT
// The options of unquenz that are Linux's rather than DOS's: -i IMAGE (the
// image named directly, as mtools has it, with --offset=N and
// --partition=N where the volume lies in it) and --json=FILE (the report).
// They are taken out of the arguments before the DOS command line is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unquenz {

struct HostOptions {
    std::optional<std::string> image;  // -i IMAGE
    std::uint64_t offset = 0;          // --offset=N: bytes, as the drive table reads offset=
    int partition = 0;                 // --partition=N: 1 to 4, as the drive table reads partition=
    std::string reportFile;            // --json=FILE
};

// Takes the options out of `arguments` into `options`. With -i, a drive
// written "::" (mtools' name for the image) becomes A:, the image's drive
// letter. False, with the problem on standard error as "unquenz: ...", when
// an option is malformed or needs -i.
bool takeHostOptions(std::vector<std::string>& arguments, HostOptions& options);

}  // namespace unquenz
