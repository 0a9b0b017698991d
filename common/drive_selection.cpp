// SPDX-License-Identifier: MIT
#include "common/drive_selection.h"

#include <cstdio>

#include "dos/services.h"

namespace common {

std::uint8_t selectAndReadBack(std::uint8_t drive) {
    dos::selectDrive(drive);
    return dos::getCurrentDrive();
}

void warnOfDifferingFatCopies(std::uint8_t drive, const char* program) {
    if (dos::fatCopiesAgree(drive)) return;
    std::fprintf(stderr, "%s: the FAT copies of drive %c: differ; the first copy is used.\n", program, 'A' + drive - 1);
}

}  // namespace common
