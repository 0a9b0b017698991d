// SPDX-License-Identifier: MIT
// The name under which /TO: writes a recovered file into a folder of this
// computer.
#pragma once

#include <cstdint>
#include <string>

#include "ondisk/long_name.h"

namespace unquenz {

// The file's long name where it has one, otherwise its 8.3 name (the 11
// bytes with the first character in place), its code page 850 bytes in
// UTF-8 and the lower-case flags of byte 12 applied, as mcopy names its
// copies. Never a path: '/', NUL and the other control characters become
// '_'; a long name "." or ".." is not taken, and an 8.3 name that would
// give one becomes "_".
std::string hostFileName(const std::uint8_t* name11, std::uint8_t caseFlags, const dos::LongName* longName);

}  // namespace unquenz
