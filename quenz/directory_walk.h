// SPDX-License-Identifier: MIT
// The walk from the root directory through the directories of the path to
// the directory whose files are selected, reading directory sectors below
// the file system and following subdirectory chains through the FAT window.
// A path that cannot be followed is handed to ERASE (abandonToErase).
#pragma once

namespace quenz {

struct RunState;

// Replaces directoryPart with the current directory of targetDrive: no
// drive, no leading backslash, empty for the root, upper-cased.
void readCurrentDirectory(RunState& state);

// Puts a backslash in front of directoryPart (which keeps at most
// maxDirectoryLength characters).
void rootPrefix(RunState& state);

// Reads sector scanSector and looks in it for a directory entry named
// searchPattern. When found: currentCluster is its first cluster (0 with
// atRoot set for a ".." that leads to the root), scanDone is set and
// scanSector moved to rootEndSector. A never-used entry ends the directory
// (directoryEnded). A found entry whose first cluster names no cluster of the
// drive cannot be followed: abandonToErase.
void findSubdirectory(RunState& state);

// Scans the directory whose chain starts at currentCluster, sector by
// sector, with findSubdirectory when findingDirectory is set and with
// selectFiles otherwise, until the scan is done, the directory ends, or the
// chain does. A chain that leaves the drive's clusters ends the scan there;
// one that comes back on itself ends after as many clusters as the drive
// has. A component not found in the directory: abandonToErase.
void walkDirectoryChain(RunState& state);

// Scans the root directory's sectors from firstRootSector up to
// rootEndSector with the same choice of operation, until one of them moves
// scanSector to rootEndSector.
void scanRootDirectory(RunState& state);

// The whole walk for a non-empty directoryPart: a relative part is joined to
// the drive's current directory, the components are followed from the root
// ("." and ".." through the entries of those names), and in the directory
// reached the files are selected and their chains recorded.
void walkPath(RunState& state);

}  // namespace quenz
