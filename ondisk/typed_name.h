// SPDX-License-Identifier: MIT
// A name as the user types it (one path component, wildcards allowed or
// not) turned into the eleven bytes a directory entry holds, and the one
// decision whether it is a valid 8.3 name at all. The eraser's recording and
// ERASE's deletion both take their patterns from here, so the two can never
// read one argument in two ways.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dos {

using ShortName = std::array<std::uint8_t, 11>;

// The characters no short name holds: control characters, the space (it
// only pads), 7Fh, and the punctuation below.
inline constexpr char shortNamePunctuation[] = "\"*+,./:;<=>?[\\]|";
// One flag per byte value: every name a search gives back is checked here,
// so this is a table, not a search.
inline constexpr std::array<bool, 256> forbiddenInShortNameTable = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c <= 0x20; ++c) table[c] = true;
    table[0x7F] = true;
    for (const char* p = shortNamePunctuation; *p != '\0'; ++p) table[static_cast<unsigned char>(*p)] = true;
    return table;
}();
inline bool forbiddenInShortName(unsigned char c) { return forbiddenInShortNameTable[c]; }

// "x.txt" -> "X       TXT"; "." and ".." as their entries hold them.
// Split at the first dot: at most 8 characters before it and 3 after it, as
// typed (a '*' counts as the character it is), no second dot, a name before
// the dot, no character a name cannot hold. With wildcards allowed, '?'
// stands for any one character and '*' fills the rest of its part with '?'
// (what follows it in the part is ignored). A first character E5h becomes
// 05h, as the entry stores it. Empty when the text is no valid name, and
// then nothing is found or deleted for it.
std::optional<ShortName> typedNamePattern(std::string_view typed, bool allowWildcards);

}  // namespace dos
