// SPDX-License-Identifier: MIT
// Making a drive current the way DOS allows: select it, then read the
// current drive back, since the selection itself reports no error.
#pragma once

#include "host/drive.h"

namespace common {

// Selects `drive` and gives back the drive current afterwards: the drive
// asked for, or the one that was current when the drive does not exist.
dos::Drive selectAndReadBack(dos::Drive drive);

// Says on standard error, as "PROGRAM: the FAT copies of drive X: differ;
// the first copy is used.", when the drive's FAT copies do not agree (with
// `whereRead`, where the drive's first copy has been read so far: see
// dos::fatCopiesAgree).
void warnOfDifferingFatCopies(dos::Drive drive, const char* program, bool whereRead = false);

}  // namespace common
