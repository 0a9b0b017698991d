// SPDX-License-Identifier: MIT
// The recovery table's name, in the forms the programs need it: as a path
// on a drive, as a file name, and as the eleven bytes of its directory entry.
#pragma once

#include <string_view>

namespace common {

// The path of the table on a drive: the drive letter goes in place of the
// '?'.
inline constexpr char tablePathPattern[] = "?:\\VORNFILE.TAB";
// The name alone, "VORNFILE.TAB".
inline constexpr std::string_view tableFileName = std::string_view(tablePathPattern).substr(3);
// The name as its directory entry holds it: name and extension, no dot.
inline constexpr char tableEntryName[] = "VORNFILETAB";
static_assert(tableFileName.substr(0, 8) == std::string_view(tableEntryName).substr(0, 8) && tableFileName[8] == '.' &&
              tableFileName.substr(9) == std::string_view(tableEntryName).substr(8));

}  // namespace common
