// SPDX-License-Identifier: MIT
// Choosing, in one directory sector of the target directory, the entries
// whose files ERASE will delete, and recording their cluster chains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/services.h"

namespace quenz {

struct RunState;

// A subdirectory entry: the directory bit, and not a volume label.
constexpr bool isDirectoryEntry(std::uint8_t attributes) {
    return (attributes & dos::attrDirectory) != 0 && (attributes & dos::attrVolumeLabel) == 0;
}

// A plain file, the only kind ERASE deletes: attribute exactly 00h or 20h
// (read-only, hidden and system files, labels and directories are not).
constexpr bool isPlainFile(std::uint8_t attributes) { return attributes == 0x00 || attributes == dos::attrArchive; }

// Reads sector scanSector of targetDrive into directorySector.
void readDirectorySector(RunState& state);

// The scan of this directory ends at once: scanDone, and scanSector moved to
// rootEndSector so that a scan of the root stops too.
void finishScan(RunState& state);
// A never-used entry: the directory has nothing more, its scan ends without
// having found anything (directoryEnded).
void endDirectory(RunState& state);

// Examines the entries of sector scanSector in order. A plain file that
// matches searchPattern has its chain recorded (the recovery table itself
// excepted: ERASE finds it read-only); an exact name ends the scan after it. A directory named exactly, or the parent for "..", becomes the
// new target instead (once a run): currentCluster, descendPending (or atRoot
// for the root), every file from now on, and the scan ends. Deleted entries
// are passed over, and a never-used entry ends the directory, as DOS's own
// search ends there.
void selectFiles(RunState& state);

}  // namespace quenz
