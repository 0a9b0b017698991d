// SPDX-License-Identifier: MIT
// Everything an ulmek run knows, in one small record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/table_name.h"
#include "dos/break_guard.h"
#include "dos/services.h"

namespace ulmek {

struct RemoverState {
    dos::Drive startingDrive;  // current at start
    dos::Drive targetDrive;    // the drive whose table goes
    // The one argument, upper-cased, and the parts of it that are judged:
    // "C:" or empty; up to and including the last '\' or '/'; the name. The
    // extension is split off and not used.
    std::string upperArgument;
    std::string drivePart;
    std::string directoryPart;
    std::string namePart;
    // The recovery table: the drive letter goes in place of the '?'.
    std::string tablePath = common::tablePathPattern;
    // The Ctrl-Break (1Bh) and Ctrl-C (23h) handlers found at start.
    dos::SavedBreakVectors savedBreakVectors;
    // Filled by the search for the table; only its success is used.
    dos::SearchRecord searchRecord;
};

}  // namespace ulmek
