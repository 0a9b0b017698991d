// SPDX-License-Identifier: MIT
#include "common/drive_selection.h"

#include "dos/services.h"

namespace common {

// Selects a drive, then queries it, so a refused selection shows in the result.
std::uint8_t selectAndReadBack(std::uint8_t drive) {
    dos::selectDrive(drive);
    return dos::getCurrentDrive();
}

}  // namespace common
