// SPDX-License-Identifier: MIT
// What unquenz reads of a drive, below the file system: the layout from
// the drive parameter block, the FAT and directories by
// absolute sector reads, and the recovery table through the file services.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ondisk/fat_view.h"
#include "unquenz/recovery_state.h"
#include "volume/fat_copies.h"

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

// The first FAT copy and the recovery table as read, as views of their
// entries (the table's view holds nothing when the drive has no table).
dos::FatView fatView(const RecoveryState& state);
dos::FatView tableView(const RecoveryState& state);
// Reads the root (no clusters and `root`) or the directory in `clusters`,
// each run of neighbouring sectors at once.
bool loadDirectory(RecoveryState& state, bool root, const std::vector<std::uint32_t>& clusters, Directory& directory);
// Reads the same sectors again, as they are on the drive now.
bool reloadDirectory(RecoveryState& state, const Directory& seen, Directory& now);

bool readSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer);
bool writeSectors(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer);
// readSectors for sectors read once (a file's data copied out, a directory
// this run holds itself): they are not kept in the volume's memory too.
bool readSectorsOnce(RecoveryState& state, std::uint32_t first, std::uint16_t count, std::span<std::uint8_t> buffer);

// Writes the sectors of state.fat that `changed` names into every FAT copy,
// by the volume's FAT writer, each run of neighbouring sectors in one
// absolute write.
bool writeFat(RecoveryState& state, dos::ChangedFatSectors& changed);

}  // namespace unquenz
