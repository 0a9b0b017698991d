// SPDX-License-Identifier: MIT
// Making a drive current the way DOS allows: select it, then read the
// current drive back, since the selection itself reports no error.
#pragma once

#include <cstdint>

namespace common {

// Selects `drive` (1 = A) and gives back the drive current afterwards
// (1 = A): the drive asked for, or the one that was current when the drive
// does not exist.
std::uint8_t selectAndReadBack(std::uint8_t drive);

// Says on standard error, as "PROGRAM: the FAT copies of drive X: differ;
// the first copy is used.", when the drive's FAT copies do not agree.
void warnOfDifferingFatCopies(std::uint8_t drive, const char* program);

}  // namespace common
