// SPDX-License-Identifier: MIT
#include "ulmek/table_remover.h"

#include <cstdio>
#include <string_view>

#include "common/banner.h"
#include "common/table_name.h"
#include "common/drive_selection.h"
#include "dos/advice.h"
#include "dos/break_guard.h"
#include "dos/command_tail.h"
#include "dos/services.h"
#include "ondisk/short_name.h"

namespace ulmek {

namespace {

void adviseDriveOnly() { dos::advise("give nothing but a drive, such as A:, to remove that drive's VORNFILE.TAB."); }

void installBreakGuard(RemoverState& state) { dos::installBreakGuard(state.savedBreakVectors); }

void restoreAndSelect(RemoverState& state) { dos::restoreAndSelect(state.savedBreakVectors, state.startingDrive); }

RemoverEnd endRun(RemoverState& state, RemoverEnd end) {
    restoreAndSelect(state);
    return end;
}

// Splits upperArgument the way DOS does: the drive ("C:"), the directory up
// to and including the last '\' or '/', the name up to the last dot behind
// it (the extension from that dot on is dropped).
void splitArgument(RemoverState& state) {
    dos::FileArgument parts = dos::splitFileArgument(state.upperArgument);
    state.drivePart = std::move(parts.drive);
    state.directoryPart = std::move(parts.directory);
    state.namePart = std::move(parts.name);
}

// "/?", "?", "C:?" and any name beginning with HELP, whatever stands before it.
bool helpRequested(const RemoverState& state) {
    const bool directoryAllows = state.directoryPart.empty() || state.directoryPart.starts_with('/');
    return (directoryAllows && state.namePart.starts_with('?')) || state.namePart.starts_with("HELP");
}

void printHelp() {
    std::printf("Deletes a read-only Vorn File Table.  %.*s\n\n", static_cast<int>(common::tableFileName.size()),
                common::tableFileName.data());
    std::fputs("ULMEK [drive:]\n", stdout);
}

// The drive the argument names becomes current. DOS reports no error when
// it cannot select a drive, so the drive is read back: still the starting
// one means it does not exist.
bool selectTargetDrive(RemoverState& state) {
    state.tablePath[0] = state.drivePart[0];
    // checkDriveArgument has seen a letter.
    state.targetDrive = *dos::Drive::fromLetter(state.drivePart[0]);
    if (state.targetDrive == state.startingDrive) return true;
    state.targetDrive = common::selectAndReadBack(state.targetDrive);
    if (state.targetDrive != state.startingDrive) return true;
    std::fputs("Invalid drive specification\n", stdout);
    dos::adviseUnknownDrive(state.drivePart);
    return false;
}

}  // namespace

bool checkDriveArgument(const RemoverState& state) {
    const std::string& argument = state.upperArgument;
    if (argument.size() == 2 && argument[0] >= 'A' && argument[0] <= 'Z' && argument[1] == ':') return true;
    std::printf("Parameter format not correct - %s\n", state.upperArgument.c_str());
    adviseDriveOnly();
    return false;
}

Removal removeTable(RemoverState& state) {
    const auto unusable = [&] {
        std::printf("Drive %c: holds no FAT volume that can be read; nothing was erased.\n", state.tablePath[0]);
        return Removal::driveUnusable;
    };
    if (!dos::getExtendedDriveParameters(state.targetDrive)) return unusable();
    // Archive only: clears read-only, hidden and system, so that the search
    // finds the table and the delete is allowed. A missing table fails here
    // and is told by the search.
    (void)dos::setAttributes(state.tablePath, dos::attrArchive);
    if (const dos::DosResult<void> found = dos::findFirst(state.tablePath, dos::attrArchive, state.searchRecord);
        !found) {
        if (found.error() != dos::DosError::fileNotFound && found.error() != dos::DosError::noMoreFiles)
            return unusable();
        std::fputs("There is no Vorn File Table to erase.\n", stdout);
        return Removal::notFound;
    }
    // A write-protected disk refuses the delete after the search found it.
    if (!dos::deleteFile(state.tablePath)) {
        if (dos::driveChangedByOther(state.targetDrive)) {
            std::fputs(dos::changedByOtherMessage(state.targetDrive, "the Vorn File Table was not erased.").c_str(),
                       stdout);
            return Removal::driveChanged;
        }
        std::printf("%s could not be erased.\n", state.tablePath.c_str());
        return Removal::notDeletable;
    }
    return Removal::deleted;
}

RemoverEnd runUlmek(RemoverState& state, const std::vector<std::string>& arguments) {
    installBreakGuard(state);
    common::printBanner("ULMEK");
    state.targetDrive = dos::getCurrentDrive();
    state.startingDrive = state.targetDrive;

    if (arguments.size() == 1) {
        state.upperArgument = dos::upperDos(arguments[0]);
        splitArgument(state);
        if (helpRequested(state)) {
            printHelp();
            return endRun(state, RemoverEnd::finished);
        }
        if (!checkDriveArgument(state)) return endRun(state, RemoverEnd::refused);
        if (!selectTargetDrive(state)) return endRun(state, RemoverEnd::refused);
    } else if (arguments.size() > 1) {
        std::printf("Too many parameters - %s\n", arguments[1].c_str());
        adviseDriveOnly();
        return endRun(state, RemoverEnd::refused);
    } else {
        state.tablePath[0] = dos::getCurrentDrive().letter();
    }

    std::fputs("Erasing the Vorn File Table...\n\n", stdout);
    switch (removeTable(state)) {
        case Removal::notFound: return endRun(state, RemoverEnd::finished);
        case Removal::notDeletable: return endRun(state, RemoverEnd::refused);
        case Removal::driveUnusable: return endRun(state, RemoverEnd::driveUnusable);
        case Removal::driveChanged: return endRun(state, RemoverEnd::driveChanged);
        case Removal::deleted: break;
    }
    std::printf("%s successfully erased.\n", state.tablePath.c_str());
    return endRun(state, RemoverEnd::finished);
}

}  // namespace ulmek
