#include "quenz/table_check.h"

#include <cstdio>
#include <vector>

#include "dos/services.h"
#include "dos/short_name.h"
#include "quenz/drive_geometry.h"
#include "quenz/run_control.h"
#include "quenz/run_state.h"

namespace quenz {

namespace {

void say(const char* text) { std::fputs(text, stdout); }

// Asks the question (when allowed); Y lets the run go on without a table,
// N or the end of input ends it.
void proceedWithoutTable(RunState& state) {
    if (!state.promptAllowed) return;
    if (!askToProceed()) endRun(state, RunEnd::finished);
    state.tableUnavailable = true;
}

}  // namespace

bool askToProceed() {
    for (;;) {
        say("\nProceed with erase anyway (Y/N)? ");
        const std::optional<std::uint8_t> key = dos::readKey();
        if (!key) {
            say("\n");
            return false;
        }
        const char c = dos::upperDos(static_cast<char>(*key));
        std::printf("%c\n", c);
        if (c == 'Y') return true;
        if (c == 'N') return false;
    }
}

void checkTable(RunState& state) {
    dos::setAttributes(state.tablePath, dos::attrArchive);
    dos::SearchRecord record;
    if (!dos::findFirst(state.tablePath, dos::attrArchive, record)) {
        checkFreeSpace(state);
        if (!state.tableUnavailable) createTable(state);
        return;
    }
    if (record.size() == tableSize(state.geometry)) return;
    say("Invalid VORN FILE TABLE size.\n"
        "Use ULMEK to erase the bad VORN FILE TABLE.\n"
        "A new valid Vorn File Table will get created,\n"
        "only if the bad one is first erased.\n");
    endRun(state, RunEnd::finished);
}

void checkFreeSpace(RunState& state) {
    const dos::DosResult<dos::DiskFree> free = dos::getDiskFree(static_cast<std::uint8_t>(state.targetDrive + 1));
    if (!free) {
        say("Error in dos get disk free.\n");
        endRun(state, RunEnd::finished);
    }
    // Counted in 64 bits: with clusters of 256 KiB, 16,384 free ones make
    // 4 GiB, which 32 bits would wrap round to nothing at all.
    const std::uint64_t bytes =
        std::uint64_t{free->availableClusters} * free->sectorsPerCluster * free->bytesPerSector;
    if (bytes >= tableSize(state.geometry)) return;
    say("\nInsufficient disk space to build a Vorn File Table.\n"
        "Please erase any unneeded files so that a\n"
        "Vorn File Table can be built.\n");
    if (!state.promptAllowed) {
        state.tableUnavailable = true;
        return;
    }
    proceedWithoutTable(state);
}

void createTable(RunState& state) {
    const dos::DosResult<dos::FileHandle> created = dos::createFile(state.tablePath, 0);
    if (!created) {
        say("\n\nThis disk does not have a Vorn File Table.\n"
            "An attempt to create the Vorn File Table was unsuccessful.\n");
        const dos::DosError why = created.error();
        if (why == dos::DosError::accessDenied || why == dos::DosError::sharingViolation ||
            why == dos::DosError::lockViolation) {
            say("REASON:  The root directory is full.\n"
                "At least one file or subdirectory should be erased from the\n"
                "root directory, so that a Vorn File Table can be built.\n"
                "Please erase any unneeded files or subdirectories\n"
                "from the root directory.\n\n");
        }
        proceedWithoutTable(state);
        return;
    }
    dos::closeFile(*created);
    const dos::DosResult<dos::FileHandle> opened = dos::openFile(state.tablePath, 2);
    if (!opened) {
        std::printf("Error opening file: %s\n", state.tablePath.c_str());
        endRun(state, RunEnd::finished);
    }
    const std::vector<std::uint8_t> zeroBlock(state.geometry.bytesPerSector, 0);
    for (std::uint32_t i = 0; i < state.geometry.sectorsPerFat; ++i) {
        const dos::DosResult<std::uint16_t> written = dos::writeFile(*opened, zeroBlock);
        if (!written) say("Write error in erase\n");
    }
    if (!dos::closeFile(*opened)) {
        say("Error closing file in erase\n");
        endRun(state, RunEnd::finished);
    }
    if (!dos::setAttributes(state.tablePath, dos::attrReadOnly)) {
        say("Error in set file attribute function.\n");
        endRun(state, RunEnd::finished);
    }
}

}  // namespace quenz
