// SPDX-License-Identifier: MIT
// 8.3 names: turning a typed path component into the 11 bytes a directory
// entry holds, matching with '?', and back to NAME.EXT.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/typed_name.h"

namespace dos {

// typedNamePattern under its older name, for the path services.
std::optional<ShortName> toShortName(std::string_view component, bool allowWildcards);

// NAME.EXT from the 11 bytes (no dot when the extension is blank).
std::string shortNameText(const std::uint8_t* name11);

// '?' in the pattern matches any byte, a blank too.
bool matchesPattern(const ShortName& pattern, const std::uint8_t* name11);
bool hasWildcards(const ShortName& pattern);

// DOS upper-casing of one character (ASCII letters only).
char upperDos(char c);
std::string upperDos(std::string_view text);

}  // namespace dos
