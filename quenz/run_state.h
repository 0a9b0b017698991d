// SPDX-License-Identifier: MIT
// Everything a quenz run knows, in one record that lives from the start of
// the program to its end. The operations of the run read and write these
// fields directly; each group below belongs to one part of the program, and
// the groups for the drive geometry, the recovery table, its windows and the
// directory search are added here as those parts are built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/table_name.h"
#include "dos/break_guard.h"
#include "dos/services.h"
#include "quenz/drive_geometry.h"
#include "quenz/name_pattern.h"

namespace quenz {

// The directory part, also once joined to the current directory, keeps at
// most this many characters (260 bytes with the terminator).
inline constexpr std::size_t maxDirectoryLength = 259;
// The directory sector buffer holds one sector of the largest size read.
inline constexpr std::size_t directorySectorBytes = 4096;

struct RunState {
    // ---- Command line and drives ---------------------------------------------

    // The first command-line argument, upper-cased, otherwise as typed.
    std::string upperArgument;
    // upperArgument split in four: "C:" or empty; up to and including the last
    // '\' or '/'; the name; the extension from its dot on.
    std::string drivePart;
    std::string directoryPart;
    std::string namePart;
    std::string extensionPart;
    // What ERASE receives: the user's first (upper-cased), second and third
    // argument, empty where there was none.
    std::array<std::string, 3> eraseArguments;

    // The drive current at start.
    dos::Drive startingDrive;
    // The drive the run works on.
    dos::Drive targetDrive;
    // The recovery table: the drive letter goes in place of the '?'.
    std::string tablePath = common::tablePathPattern;

    bool tableUnavailable = false;   // the run goes on without a table
    bool promptAllowed = true;       // the Y/N question may be asked
    bool currentDirFetched = false;  // directoryPart holds the drive's current directory
    bool rootAnchored = false;       // the directory part began with a backslash

    // The Ctrl-Break (1Bh) and Ctrl-C (23h) handlers found at start.
    dos::SavedBreakVectors savedBreakVectors;

    // The command line handed to the command interpreter.
    std::string eraseCommand;
    bool eraseRan = false;  // the interpreter was started (or tried)
    int eraseExitCode = 0;  // its exit code; 1 when it could not be started

    // ---- Drive geometry --------------------------------------------------------

    // The first bytes of the drive parameter block, and what they give.
    std::array<std::uint8_t, parameterBlockCopySize> parameterBlock{};
    DriveGeometry geometry;

    // ---- FAT window ------------------------------------------------------------

    std::array<std::uint8_t, windowBytes> fatWindow{};
    WindowNumber currentFatWindow = 0;  // counted from 1
    // The bytes of the entry fetched last, FAT byte e on: two (e and e + 1),
    // or four for a 32-bit entry.
    std::array<std::uint8_t, 4> fatEntryBytes{};

    // ---- Table windows ---------------------------------------------------------

    dos::FileHandle tableHandle = 0;
    std::array<std::uint8_t, windowBytes> tableWindow{};
    WindowNumber currentTableWindow = 0;  // counted from 1
    // The recording pass has the table open (and not read-only): a run that
    // ends by handing over to ERASE closes it and makes it read-only first.
    bool tableOpen = false;
    // The table exists and quenz may have cleared its read-only attribute:
    // every end before the erase makes it read-only again.
    bool tableFound = false;
    // The table's bytes as they were before the run, window by window as
    // they are first read, and which windows have been written since: a run
    // that stops puts those back, so the table is left as it was.
    std::vector<std::uint8_t> tableOriginal;
    std::vector<bool> windowKept;
    std::vector<bool> windowStored;
    // The clusters whose links this run has written into the table, and the
    // windows in which the entries of clusters taken since an earlier run
    // recorded them have been cleared (table_upkeep.h).
    std::vector<bool> recordedThisRun;
    std::vector<bool> windowCleared;

    // ---- Name patterns ---------------------------------------------------------

    NamePattern filePattern{};          // the file name as typed, as takeFileName made it
    NamePattern searchPattern{};        // the pattern in use: a directory component, later the files
    std::uint16_t componentCursor = 0;  // where nextComponent takes the next component of directoryPart
    // The component nextComponent took last cannot be an 8.3 name (too long,
    // a second dot, no name before the dot, a character no name holds): no
    // directory entry is taken for it.
    bool componentUnfit = false;
    bool nameStar = false;       // the last name comparison ended at a '*'
    bool extensionStar = false;  // the last extension comparison ended at a '*'
    bool questionSeen = false;   // a '?' met a different character; never cleared
    bool parentTarget = false;   // the argument ".." stands for the target's parent; never cleared

    // ---- Directory walk and file selection -------------------------------------

    std::array<std::uint8_t, directorySectorBytes> directorySector{};
    std::uint32_t scanSector = 0;      // the directory sector to read next
    std::uint32_t currentCluster = 0;  // the directory reached, then the cluster being scanned
    bool scanningRoot = false;         // the sectors scanned are the root directory's
    bool atRoot = false;               // the directory reached is the root
    bool relativeToRoot = false;       // a relative path was joined to the root as current directory
    bool findingDirectory = false;     // sectors go to findSubdirectory, otherwise to selectFiles
    bool scanDone = false;             // the scan of this directory found what it looked for
    bool directoryEnded = false;       // the scan met a never-used entry: nothing follows in this directory
    bool descendPending = false;       // the selection made a directory the target; scan it next
    bool directoryTaken = false;       // a directory became the target; no other one is taken
};

}  // namespace quenz
