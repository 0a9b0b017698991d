// SPDX-License-Identifier: MIT
// What unquenz reads of a drive, below the file system: the layout from
// the drive parameter block, the FAT and directories by
// absolute sector reads, and the recovery table through the file services.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "unquenz/recovery_state.h"

namespace unquenz {

// Fills state.layout for state.drive. False with a message when the drive
// holds no readable FAT12/FAT16 volume.
bool readLayout(RecoveryState& state);
// Reads the first FAT copy into state.fat. False with a message on failure.
bool readFat(RecoveryState& state);
// Reads the recovery table into state.table; leaves it empty when the drive
// has none, and also, with a message and state.tableUnusable set, when one
// is there but cannot be used.
void readTable(RecoveryState& state);

// The clusters of a live directory's chain from the FAT, ending at an end
// mark, at a link that names no cluster, at a cluster seen before, and
// after clusterCount clusters.
std::vector<std::uint32_t> fatChain(const RecoveryState& state, std::uint32_t first);
// Reads the root (no clusters and `root`) or the directory in `clusters`.
bool loadDirectory(RecoveryState& state, bool root, const std::vector<std::uint32_t>& clusters, Directory& directory);
// Reads the same sectors again, as they are on the drive now.
bool reloadDirectory(RecoveryState& state, const Directory& seen, Directory& now);

bool readSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer);
bool writeSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer);

// A FAT entry (of state.fat) or a table entry (of state.table).
std::uint16_t fatValue(const RecoveryState& state, std::uint32_t k);
std::uint16_t tableValue(const RecoveryState& state, std::uint32_t k);
// Changes a FAT entry in state.fat, noting the sector for writeFat.
void setFatValue(RecoveryState& state, std::uint32_t k, std::uint16_t value, std::vector<bool>& changedSectors);
// Writes the changed FAT sectors to every FAT copy.
bool writeFat(RecoveryState& state, const std::vector<bool>& changedSectors);

}  // namespace unquenz
