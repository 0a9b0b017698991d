// What unquenz reads of a drive, below the file system as DOS UNDELETE did:
// the layout from the drive parameter block, the FAT and directories by
// absolute sector reads, and the recovery table through the file services.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "unquenz/recovery_state.h"

namespace unquenz {

// Fills state.layout for state.layout.drive. False with a message when the
// drive holds no readable FAT12/FAT16 volume.
bool readLayout(RecoveryState& state);
// Reads the first FAT copy into state.fat. False with a message on failure.
bool readFat(RecoveryState& state);
// Reads the recovery table into state.table; leaves it empty (with a
// message when one is there but unusable) when the drive has none.
void readTable(RecoveryState& state);
// Reads the directory at `components` (8.3 names from the root) into
// `directory`. False when a component is missing or no directory, or a
// sector cannot be read.
bool readDirectory(RecoveryState& state, const std::vector<dos::ShortName>& components, Directory& directory);
// The same into state.directory, noting `components` in state.components.
bool readDirectory(RecoveryState& state, const std::vector<dos::ShortName>& components);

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
