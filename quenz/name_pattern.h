// SPDX-License-Identifier: MIT
// Names as a FAT directory entry holds them: eleven bytes, the name in 0-7
// and the extension in 8-10, blank-padded, no dot. The argument's directory
// part is checked against the 8.3 form here, its file name and its directory
// components become patterns, and directory entries are compared with them,
// '?' matching any one character and '*' the rest of its part.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quenz {

struct RunState;

using NamePattern = std::array<std::uint8_t, 11>;

namespace detail {
constexpr NamePattern patternOf(std::string_view text) {
    NamePattern p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(text[i]);
    return p;
}
}  // namespace detail

// The self entry "." of a subdirectory, and what the argument "." becomes.
inline constexpr NamePattern selfPattern = detail::patternOf(".          ");
// The parent entry ".." of a subdirectory.
inline constexpr NamePattern parentEntryPattern = detail::patternOf("..         ");
// What the argument ".." becomes: name part ".", extension part ".".
inline constexpr NamePattern parentArgumentPattern = detail::patternOf(".       .  ");
// What nextComponent gives when no component is left.
inline constexpr NamePattern blankPattern = detail::patternOf("           ");
// Every entry: '*' for the name and for the extension.
inline constexpr NamePattern allFilesPattern = detail::patternOf("*       *  ");

// Hands the argument to ERASE (abandonToErase) when a directory component
// is no 8.3 name or two backslashes follow each other; otherwise notes and
// drops a leading backslash (rootAnchored) and settles the dots of the name
// and extension parts: the extension loses its dot, "." stays a name of its
// own, ".." stays "." and ".".
void checkPath(RunState& state);

// Turns the file name as typed (namePart and extensionPart together) into
// filePattern with the routine ERASE uses too (dos::typedNamePattern).
// False when it is no valid 8.3 pattern: ERASE deletes nothing for it
// either. An empty name, "." and ".." are left to buildPattern.
bool takeFileName(RunState& state);

// The pattern in use for the files: filePattern, or for the argument's
// special forms (once checkPath has settled them) every file, "." or "..". An argument with neither
// (it ends in a backslash, or is a drive alone) selects every file of the
// directory it names, as ERASE deletes them all.
void buildPattern(RunState& state);

// The pattern of the directory component at componentCursor, which then
// moves past the component and the backslash (or end) behind it; eleven
// blanks when nothing is left. The pattern comes from the routine the path
// services use (so a first character E5h is looked for as 05h);
// componentUnfit tells that the component is no 8.3 name at all.
void nextComponent(RunState& state);

// Compare the name (bytes 0-7) and the extension (bytes 8-10) of a 32-byte
// directory entry with searchPattern, setting nameStar or extensionStar when
// a '*' ended the comparison and questionSeen when a '?' met a different
// character. matchName first turns the argument "." into every file, and
// ".." into the parent entry (parentTarget) unless the directory is the root.
bool matchName(RunState& state, const std::uint8_t* entry);
bool matchExtension(RunState& state, const std::uint8_t* entry);

}  // namespace quenz
