// SPDX-License-Identifier: MIT
// The run in its fixed order (runSteps). Each step is one short function
// over the run state, named for what it does.
#include "quenz/run_sequence.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/drive_selection.h"
#include "dos/command_tail.h"
#include "dos/services.h"
#include "ondisk/short_name.h"
#include "dos/short_path.h"
#include "quenz/command_line.h"
#include "quenz/directory_walk.h"
#include "quenz/drive_geometry.h"
#include "quenz/fat_window.h"
#include "quenz/name_pattern.h"
#include "quenz/recording_pass.h"
#include "quenz/run_control.h"
#include "quenz/table_check.h"

namespace quenz {

namespace {

// The drive to select again at every end.
void noteStartingDrive(RunState& state) { state.startingDrive = dos::getCurrentDrive(); }

// Nothing to erase: ERASE gets three empty arguments and reports the
// missing parameter itself.
RunEnd eraseWithoutArguments(RunState& state) {
    runErase(state);
    return RunEnd::handedToErase;
}

// ERASE gets the first three arguments as typed, the first
// upper-cased; any further ones are dropped.
void takeArguments(RunState& state, const std::vector<std::string>& arguments) {
    state.upperArgument = dos::upperDos(arguments[0]);
    const auto argument = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : std::string(); };
    state.eraseArguments = {state.upperArgument, argument(1), argument(2)};
    splitArgument(state);
}

RunEnd showHelp() {
    printHelp();
    return RunEnd::finished;
}

// The file ERASE will delete is the one searched for. ERASE reads its
// command line by its own rules (dos::splitParameters): '/' begins a switch
// anywhere, and blanks, commas, semicolons and equal signs separate
// parameters, except inside double quotes. Where that gives another file
// than the first argument ("X.TXT/P", "/P X.TXT", "X.TXT /P" quoted as one
// argument, or three arguments such as "X.TXT /P /P"), the split follows
// ERASE, so that nothing it deletes goes unrecorded. ERASE itself still
// gets the arguments as typed. A line that ERASE refuses (no file, two
// files, another switch) deletes nothing: it goes to ERASE unrecorded.
//
// One shell argument is one name where it can be nothing else: when it
// holds a blank (or another separator) in a component that names an entry
// by its long name ('A:\My Documents\Annual Report 2024.txt'), ERASE gets
// it in double quotes. Otherwise the DOS reading stands.
//
// The file is then read in its 8.3 form, as ERASE reads it: long names
// become the 8.3 names of their entries.
void followEraseFileArgument(RunState& state) {
    const std::string& first = state.upperArgument;
    if (first.find('"') == std::string::npos && first.find_first_of(dos::parameterSeparators) != std::string::npos) {
        const std::string quoted = '"' + first + '"';
        const std::vector<dos::Parameter> asOneName = dos::splitParameters(quoted);
        if (!asOneName.empty() && !asOneName[0].isSwitch &&
            dos::longNameNeeded(asOneName[0].text, dos::parameterSeparators)) {
            state.upperArgument = quoted;
            state.eraseArguments[0] = quoted;
        }
    }
    std::vector<std::string> files;
    const std::string line = state.eraseArguments[0] + " " + state.eraseArguments[1] + " " + state.eraseArguments[2];
    for (const dos::Parameter& p : dos::splitParameters(line)) {
        if (!p.isSwitch)
            files.push_back(dos::upperDos(p.text));
        else if (dos::upperDos(p.text) != "/P")
            abandonToErase(state);
    }
    if (files.size() != 1) abandonToErase(state);
    splitArgument(state, dos::shortPathName(files[0]));
}

// A file name that is no 8.3 pattern is ERASE's to report; it deletes
// nothing for it, as it reads the name with the same routine.
void checkFileName(RunState& state) {
    if (!takeFileName(state)) abandonToErase(state);
}

// A directory part that does not fit the 8.3 form goes to ERASE; the
// leading backslash and the extension's dot are settled.
void checkDirectoryPart(RunState& state) { checkPath(state); }

// No drive in the argument: the current one.
void takeCurrentDrive(RunState& state) {
    state.targetDrive = dos::getCurrentDrive();
    state.tablePath[0] = state.targetDrive.letter();
}

// The drive the argument names becomes current. DOS reports no error
// when it cannot select a drive, so the drive is read back: still the
// starting one means it does not exist (or the letter is no letter), and
// ERASE reports the invalid drive itself.
void takeNamedDrive(RunState& state) {
    state.tablePath[0] = state.drivePart[0];
    const std::optional<dos::Drive> named = dos::Drive::fromLetter(state.drivePart[0]);
    if (named == state.startingDrive) {
        state.targetDrive = *named;
        return;
    }
    // A character that is no letter selects no drive either.
    state.targetDrive = named ? common::selectAndReadBack(*named) : state.startingDrive;
    if (state.targetDrive == state.startingDrive) abandonToErase(state);
}

// An argument that names no directory and does not start at the root
// is searched in its drive's current directory, where ERASE deletes it.
void fetchCurrentDirectory(RunState& state) {
    if (!state.directoryPart.empty() || state.rootAnchored) return;
    readCurrentDirectory(state);
    state.currentDirFetched = true;
}

// A drive that gives no usable parameter block is refused before
// anything is read or erased. The FAT copies are compared where the first
// has been read: on FAT32 not over many MiB that the run never looks at.
void readTargetGeometry(RunState& state) {
    if (!readGeometry(state, state.targetDrive)) endRun(state, RunEnd::driveRefused);
    common::warnOfDifferingFatCopies(state.targetDrive, "quenz", true);
}

// Comes back with a usable table, or with tableUnavailable set, or ends
// the run itself.
void findOrBuildTable(RunState& state) { checkTable(state); }

// With a table at hand, the chains of every file ERASE is about to
// delete go into it.
void recordChains(RunState& state) {
    if (state.tableUnavailable) return;
    loadFirstFatWindow(state);
    buildPattern(state);
    recordFiles(state);
}

// ERASE runs with the user's own drive current.
void selectStartingDrive(RunState& state) { dos::selectDrive(state.startingDrive); }

// The erase may have freed the room or the root entry a table needs:
// one more attempt at an empty one, without questions. It holds none of
// the chains just erased.
void retryTable(RunState& state) {
    if (!state.tableUnavailable) return;
    state.tableUnavailable = false;
    state.promptAllowed = false;
    checkFreeSpace(state);
    if (!state.tableUnavailable) createTable(state);
}

RunEnd runSteps(RunState& state, const std::vector<std::string>& arguments) {
    noteStartingDrive(state);
    if (arguments.empty()) return eraseWithoutArguments(state);
    takeArguments(state, arguments);
    if (arguments.size() <= 2 && helpRequested(state)) return showHelp();
    followEraseFileArgument(state);
    // The erase's line is known from here on.
    startEraseEarly(state);
    checkFileName(state);
    checkDirectoryPart(state);
    if (state.drivePart.empty())
        takeCurrentDrive(state);
    else
        takeNamedDrive(state);
    fetchCurrentDirectory(state);
    readTargetGeometry(state);
    findOrBuildTable(state);
    recordChains(state);
    selectStartingDrive(state);
    runErase(state);
    retryTable(state);
    return RunEnd::finished;
}

}  // namespace

RunEnd runQuenz(RunState& state, const std::vector<std::string>& arguments) {
    installBreakGuard(state);
    try {
        return runSteps(state, arguments);
    } catch (const RunStopped& stopped) {
        return stopped.end;
    }
}

}  // namespace quenz
