// SPDX-License-Identifier: MIT
// 8.3 names: turning a typed path component into the 11 bytes a directory
// entry holds, matching with '?', and back to NAME.EXT.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ondisk/typed_name.h"

namespace dos {

// typedNamePattern under its older name, for the path services.
std::optional<ShortName> toShortName(std::string_view component, bool allowWildcards);

// NAME.EXT from the 11 bytes (no dot when the extension is blank). The
// second form writes it into `text` (room for 13 bytes: at most 12
// characters and a NUL) and gives its length.
std::string shortNameText(const std::uint8_t* name11);
std::size_t shortNameText(const std::uint8_t* name11, char* text);

// True when the NAME.EXT of the 11 bytes, typed again, gives the same 11
// bytes back (typedNamePattern(shortNameText(name11)) is name11): no blank
// inside a part, no lower-case letter, no character a typed name may not
// hold, a name part of at least one character. What a search gives back
// for any other entry names another one.
bool shortNameStandsForItself(const std::uint8_t* name11);

// '?' in the pattern matches any byte, a blank too. (Inline: a search
// matches every entry it passes.)
inline bool matchesPattern(const ShortName& pattern, const std::uint8_t* name11) {
    bool differs = false;
    for (std::size_t i = 0; i < 11; ++i) differs |= pattern[i] != '?' && pattern[i] != name11[i];
    return !differs;
}
bool hasWildcards(const ShortName& pattern);

// DOS upper-casing of one character (ASCII letters only).
char upperDos(char c);
std::string upperDos(std::string_view text);

}  // namespace dos
