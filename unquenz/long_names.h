// SPDX-License-Identifier: MIT
// The long names of erased files: found, shown, used to decide the lost
// first character, and written back when a file is restored in place.
#pragma once

#include <cstdint>
#include <optional>

#include "ondisk/long_name.h"
#include "unquenz/recovery_state.h"

namespace unquenz {

// The long name that the erased long-name entries before erased entry
// `index` give, when their chain holds together (ondisk/long_name.h).
std::optional<dos::LongName> erasedLongName(const Directory& directory, std::size_t index);

// The first character that the long name's checksum decides, where exactly
// one of those a name may begin with fits; empty otherwise.
std::optional<std::uint8_t> decidedFirstCharacter(const Directory& directory, std::size_t index,
                                                  const dos::LongName& name);

// True when `first` as the entry's first character gives the 11 bytes that
// the long name's checksum belongs to.
bool longNameFits(const Directory& directory, std::size_t index, std::uint8_t first, const dos::LongName& name);

// True when a live entry of the directory already has this long name
// (without regard to case), so that bringing it back would make two.
bool longNameTaken(const Directory& directory, const dos::LongName& name);

// Puts the ordinal bytes back into the long-name entries (the farthest
// with 40h) in the directory's bytes, and erases them there again (their
// first bytes E5h). Writing the sectors is the restore's.
void giveBackLongName(Directory& directory, const dos::LongName& name);
void takeBackLongName(Directory& directory, const dos::LongName& name);

}  // namespace unquenz
