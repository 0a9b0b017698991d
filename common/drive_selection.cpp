// SPDX-License-Identifier: MIT
#include "common/drive_selection.h"

#include <cstdio>

#include "dos/services.h"

namespace common {

// Wraps the DOS drive services: one function selects a drive and reads the result back, the other
// warns of disagreeing FAT copies.
dos::Drive selectAndReadBack(dos::Drive drive) {
    dos::selectDrive(drive);
    return dos::getCurrentDrive();
}

void warnOfDifferingFatCopies(dos::Drive drive, const char* program, bool whereRead) {
    // Nothing is returned, so the caller cannot tell whether a warning was printed.
    if (dos::fatCopiesAgree(drive, whereRead)) return;
    std::fprintf(stderr, "%s: the FAT copies of drive %s differ; the first copy is used.\n", program,
                 drive.name().c_str());
}

}  // namespace common
