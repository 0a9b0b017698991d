// SPDX-License-Identifier: MIT
#include "quenz/table_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "common/question.h"
#include "ondisk/directory_entry.h"
#include "dos/services.h"
#include "ondisk/short_name.h"
#include "quenz/drive_geometry.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

// The largest write of zeros that builds a table: whole 4096-byte sectors,
// within a 16-bit count.
constexpr std::uint32_t tableRunBytes = 61440;

void say(const char* text) { std::fputs(text, stdout); }

// Asks the question (when allowed); Y lets the run go on without a table,
// N or the end of input ends it before the erase.
void proceedWithoutTable(RunState& state) {
    // A table that could not be built because another program changed the
    // drive meanwhile is no reason to erase without one.
    stopIfDriveChanged(state);
    if (!state.promptAllowed) {
        state.tableUnavailable = true;
        return;
    }
    if (!askToProceed()) endRun(state, RunEnd::tableProtected);
    state.tableUnavailable = true;
}

bool noSuchFile(dos::DosError e) { return e == dos::DosError::fileNotFound || e == dos::DosError::noMoreFiles; }

// Whether every entry of the root directory is in use, read from the disk
// itself. A root that cannot be read is not said to be full.
bool rootIsFull(RunState& state) {
    const DriveGeometry& g = state.geometry;
    if (g.fat32()) return false;  // a FAT32 root grows as long as there is room
    std::uint32_t entry = 0;
    for (std::uint32_t sector = g.firstRootSector; sector < g.rootEndSector; ++sector) {
        const dos::DiskTransferStatus read = tryReadSectors(state, state.targetDrive, sector, 1, state.directorySector);
        if (!read.ok) return false;
        for (std::size_t i = 0; i < g.entriesPerSector && entry < g.rootEntries; ++i, ++entry) {
            if (!dos::DirectoryEntry{state.directorySector.data() + i * dos::entrySize}.inUse()) return false;
        }
    }
    return true;
}

void sayCannotCreate(RunState& state, bool askedCreation) {
    say("\n\nThis disk does not have a Vorn File Table.\n"
        "An attempt to create the Vorn File Table was unsuccessful.\n");
    if (askedCreation && rootIsFull(state)) {
        say("REASON:  The root directory is full.\n"
            "At least one file or subdirectory should be erased from the\n"
            "root directory, so that a Vorn File Table can be built.\n"
            "Please erase any unneeded files or subdirectories\n"
            "from the root directory.\n\n");
    }
}

// All or nothing: a partly built table goes again, its entry and its
// clusters freed, so that no program ever takes it for a table. One that
// cannot be removed ends the run.
void removePartialTable(RunState& state) {
    dos::SearchRecord record;
    const std::uint8_t any = dos::attrReadOnly | dos::attrHidden | dos::attrSystem | dos::attrArchive;
    const dos::DosResult<void> found = dos::findFirst(state.tablePath, any, record);
    if (!found && noSuchFile(found.error())) return;
    dos::setAttributes(state.tablePath, dos::attrArchive);
    if (!dos::deleteFile(state.tablePath))
        stopToProtect(state, "The partly built Vorn File Table could not be removed.\n");
}

// Writes the table's zeros through `handle`, closes it and makes it
// read-only. False at the first step that fails or falls short.
bool fillTable(RunState& state, dos::FileHandle handle) {
    // Zeros for the largest write (readGeometry admits no sector above 4096
    // bytes).
    static constexpr std::array<std::uint8_t, tableRunBytes> zeros{};
    // A FAT32 table of many MiB goes in runs of whole sectors; a smaller
    // one sector by sector.
    const std::uint32_t sectorsPerWrite = state.geometry.fat32() ? tableRunBytes / state.geometry.bytesPerSector : 1;
    const std::uint32_t writes = (state.geometry.sectorsPerFat + sectorsPerWrite - 1) / sectorsPerWrite;
    bool ok = true;
    for (std::uint32_t i = 0; i < writes && ok; ++i) {
        const std::uint32_t sectors = std::min(sectorsPerWrite, state.geometry.sectorsPerFat - i * sectorsPerWrite);
        const std::span<const std::uint8_t> zeroBlock(zeros.data(),
                                                      std::size_t{sectors} * state.geometry.bytesPerSector);
        const dos::DosResult<std::uint16_t> written = dos::writeFile(handle, zeroBlock);
        if (!written || *written != zeroBlock.size()) {
            say("Write error in erase\n");
            ok = false;
        }
    }
    if (!dos::closeFile(handle)) {
        if (ok) say("Error closing file in erase\n");
        return false;
    }
    if (!ok) return false;
    if (!dos::setAttributes(state.tablePath, dos::attrReadOnly)) {
        say("Error in set file attribute function.\n");
        return false;
    }
    return true;
}

// The services build the table where no erased file needs the room (see
// dos::erasedFilesTaken); where one must give it up, the user hears so
// before the table is built.
void sayErasedFilesTaken(RunState& state) {
    const dos::DosResult<dos::ErasedFilesTaken> taken =
        dos::erasedFilesTaken(state.tablePath, tableSize(state.geometry));
    if (!taken) return;
    if (taken->slot)
        say("The Vorn File Table takes the directory entry of an erased file: "
            "the root directory has no unused entry left.\n");
    if (taken->clusters)
        say("The Vorn File Table takes clusters that erased files may still need: "
            "too few other clusters are free.\n");
}

}  // namespace

bool askToProceed() {
    // Ctrl-C has no effect here (the break guard is in force): like any key
    // other than Y or N it is not echoed and the question is asked again.
    return common::askYesNo("\nProceed with erase anyway (Y/N)? ", common::CtrlC::isKey).value_or(false);
}

void checkTable(RunState& state) {
    // Only "no such file" means there is no table. Any other failure to look
    // leaves open whether one is there, and building one over it would lose
    // every chain it holds.
    const dos::DosResult<void> cleared = dos::setAttributes(state.tablePath, dos::attrArchive);
    if (cleared || !noSuchFile(cleared.error())) state.tableFound = true;  // or may be there
    if (!cleared && !noSuchFile(cleared.error())) stopToProtect(state, "Error in set file attribute function.\n");
    dos::SearchRecord record;
    if (const dos::DosResult<void> found = dos::findFirst(state.tablePath, dos::attrArchive, record); !found) {
        if (!noSuchFile(found.error()) || state.tableFound)
            stopToProtect(state, "The Vorn File Table could not be looked for.\n");
        checkFreeSpace(state);
        if (!state.tableUnavailable) createTable(state);
        return;
    }
    state.tableFound = true;
    if (record.size() == tableSize(state.geometry)) return;
    stopToProtect(state,
                  "Invalid VORN FILE TABLE size.\n"
                  "Use ULMEK to erase the bad VORN FILE TABLE.\n"
                  "A new valid Vorn File Table will get created,\n"
                  "only if the bad one is first erased.\n");
}

void checkFreeSpace(RunState& state) {
    // The wide form: a FAT32 count can pass 65,535 clusters.
    const dos::DosResult<dos::ExtendedDiskFree> free = dos::getExtendedDiskFree(state.targetDrive);
    if (!free) {
        if (!state.promptAllowed) {
            say("Error in dos get disk free.\n");
            state.tableUnavailable = true;
            return;
        }
        stopToProtect(state, "Error in dos get disk free.\n");
    }
    // Counted in 64 bits: with clusters of 256 KiB, 16,384 free ones make
    // 4 GiB, which 32 bits would wrap round to nothing at all.
    const std::uint64_t bytes = std::uint64_t{free->availableClusters} * free->sectorsPerCluster * free->bytesPerSector;
    if (bytes >= tableSize(state.geometry)) return;
    say("\nInsufficient disk space to build a Vorn File Table.\n"
        "Please erase any unneeded files so that a\n"
        "Vorn File Table can be built.\n");
    proceedWithoutTable(state);
}

void createTable(RunState& state) {
    sayErasedFilesTaken(state);
    const dos::DosResult<dos::FileHandle> created = dos::createFile(state.tablePath, 0);
    if (!created) {
        // A creation that failed half-way may still have left an entry.
        removePartialTable(state);
        sayCannotCreate(state, true);
        proceedWithoutTable(state);
        return;
    }
    if (fillTable(state, *created)) return;
    removePartialTable(state);
    sayCannotCreate(state, false);
    proceedWithoutTable(state);
}

}  // namespace quenz
