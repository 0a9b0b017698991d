// SPDX-License-Identifier: MIT
// The short (8.3) form of a typed path, as DOS 7's "get short path name"
// gives it: every component that names an entry by its long name, or that
// is no valid 8.3 name but names an entry, becomes that entry's 8.3 name.
// quenz, ERASE, unquenz and the reading of the current-directory file all
// go through this one routine, so that they mean the same files by a name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/drive.h"

namespace dos {

enum class LeafEntries {
    live,    // the last component names a live entry
    erased,  // the last component may also name an erased file (for recovery)
};

// `path` is "[X:][\]A\B\NAME" as typed (UTF-8; '\' or '/' between
// components, both kept as they stand). Components are looked up from the
// drive's current directory, or from the root after a leading separator:
// - one that is a valid 8.3 name of a live entry stays as typed (with
//   letters beyond ASCII in code page 850 and upper case);
// - otherwise one equal to a live entry's long name, without regard to
//   case, becomes that entry's 8.3 name (code page 850 bytes);
// - with LeafEntries::erased, a last component that names no live
//   directory may name an erased file by its long name; its lost first
//   character becomes the one its long name's checksum decides, or '?'.
// "." and ".." are followed and stay. Wildcards are left alone (they match
// 8.3 names only), and so is everything from the first component that
// names nothing on the disk, or when the drive cannot be read: the callers
// then meet the path as it was typed and report it as they always have.
std::string shortPathName(const std::string& path, LeafEntries leaf = LeafEntries::live);

// True when a component of `path` that holds one of `characters` names an
// entry by its long name: the path, read as one name, means that entry.
// quenz asks this with the characters that separate parameters, to tell a
// name with blanks from a DOS argument with blanks.
bool longNameNeeded(const std::string& path, std::string_view characters);

// The current directory of `drive` as the current-directory
// file names it (components joined by '\', from the root), in 8.3 form.
// mcd writes what it was given, long names too. A directory whose
// components are all ASCII 8.3 names is taken as it stands, without
// reading the drive.
std::string shortDirectoryPath(Drive drive, const std::string& directory);

}  // namespace dos
