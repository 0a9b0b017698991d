// The recovery table's name, in the forms the programs need it: as a path
// on a drive, and as the eleven bytes of its directory entry.
#pragma once

#include <string>

namespace common {

// The path of the table on a drive: the drive letter goes in place of the
// '?' (tablePathOn does it).
inline constexpr char tablePathPattern[] = "?:\\VORNFILE.TAB";
// The name as its directory entry holds it: name and extension, no dot.
inline constexpr char tableEntryName[] = "VORNFILETAB";

inline std::string tablePathOn(char driveLetter) {
    std::string path = tablePathPattern;
    path[0] = driveLetter;
    return path;
}

}  // namespace common
