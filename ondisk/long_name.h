// SPDX-License-Identifier: MIT
// Long (VFAT) names: the entries of attribute 0Fh that stand right before
// the short entry they name, each holding 13 UCS-2 characters, the one
// nearest the short entry with ordinal 1, the farthest with its ordinal
// ORed with 40h, all with the checksum of the short entry's 11 name bytes
// (shortNameChecksum, ondisk/directory_entry.h).
// Every long name is decoded here, from live entries and from erased ones
// (first byte E5h, the rest kept), and a chain that does not hold together
// gives no long name, so the 8.3 name stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

inline constexpr std::size_t longNameCharactersPerEntry = 13;
inline constexpr std::size_t maxLongNameLength = 255;  // UCS-2 characters
inline constexpr std::size_t maxLongNameEntries = 20;  // 20 × 13 holds 255
inline constexpr std::uint8_t lastLongNameEntry = 0x40;

struct LongName {
    std::size_t firstEntry = 0;  // index of the farthest entry (the one with 40h)
    std::size_t entryCount = 0;  // the short entry is at firstEntry + entryCount
    std::uint8_t checksum = 0;   // what every entry of the chain holds
    std::u16string characters;   // as stored, up to the terminator
    std::string text;            // the same in UTF-8
};

// The long name of the short entry at `index` of `directory` (whole 32-byte
// entries, in directory order).
// - A live short entry takes live long-name entries: ordinals 1, 2, ...
//   counting away from it up to the one with 40h, each with the checksum
//   of its 11 bytes.
// - An erased short entry takes erased long-name entries, whose ordinals
//   are lost: they are counted by position, the chain ends at the entry
//   that holds the name's end (or fills its 13 characters exactly and the
//   entry before it is no part), all hold one checksum, and that checksum
//   must be reachable from the short entry by some first character
//   (firstCharacters), since the first byte of the short name is lost too.
// Nothing comes back for a gap or a wrong ordinal, a wrong checksum, a
// name longer than maxLongNameLength, an empty one, or one with characters
// that cannot be decoded or that no long name may hold (controls,
// unpaired surrogates, " * / : < > ? \ |).
std::optional<LongName> longNameOf(std::span<const std::uint8_t> directory, std::size_t index);

// True for the bytes an 8.3 name may begin with: no blank, no dot, none of
// the characters DOS refuses in names, no lower-case letter (of ASCII or of
// code page 850), and 05h, which stands for a first character E5h.
bool mayBeginShortName(std::uint8_t byte);

// For an erased short entry whose erased long-name chain is `name`: the
// first bytes (of those a name may begin with) that make the short name's
// checksum the chain's and fit the long name's first character, as short
// names are made from long ones (leading dots and blanks dropped, letters
// upper-cased, a character an 8.3 name cannot hold as '_'; a character
// code page 850 lacks fits any byte, as writers spell those differently).
// The checksum leaves at most one byte for a given rest of the name.
std::vector<std::uint8_t> firstCharacters(const std::uint8_t* erasedName11, const LongName& name);

// The first bytes of the chain's entries as a live chain holds them, in
// directory order (the farthest, with 40h, first): what restoring an erased
// long name writes back.
std::vector<std::uint8_t> longNameOrdinals(const LongName& name);

// True when `typed` (UTF-8) is the long name, compared as long names are:
// without regard to case.
bool sameLongName(std::string_view typed, const LongName& name);

}  // namespace dos
