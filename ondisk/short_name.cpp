// SPDX-License-Identifier: MIT
#include "ondisk/short_name.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dos {

char upperDos(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperDos(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return upperDos(c); });
    return out;
}

std::optional<ShortName> toShortName(std::string_view component, bool allowWildcards) {
    return typedNamePattern(component, allowWildcards);
}

std::size_t shortNameText(const std::uint8_t* name11, char* text) {
    std::size_t n = 0;
    for (int i = 0; i < 8 && name11[i] != ' '; ++i)
        text[n++] = static_cast<char>((i == 0 && name11[0] == 0x05) ? std::uint8_t{0xE5} : name11[i]);
    if (name11[8] != ' ') {
        text[n++] = '.';
        for (int i = 8; i < 11 && name11[i] != ' '; ++i) text[n++] = static_cast<char>(name11[i]);
    }
    text[n] = '\0';
    return n;
}

std::string shortNameText(const std::uint8_t* name11) {
    // Built in place: a search gives back every name it finds this way.
    char text[13];
    const std::size_t n = shortNameText(name11, text);
    return std::string(text, n);
}

namespace {

// Bytes a name that stands for itself cannot hold: what no typed name may,
// and lower-case letters (typing upper-cases them).
constexpr std::array<bool, 256> notItselfTable = [] {
    std::array<bool, 256> table = forbiddenInShortNameTable;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    return table;
}();

// A part of `width` bytes: characters, then only blanks.
bool partStandsForItself(const std::uint8_t* bytes, int width) {
    int n = 0;
    while (n < width && bytes[n] != ' ') {
        if (notItselfTable[bytes[n]]) return false;
        ++n;
    }
    for (; n < width; ++n)
        if (bytes[n] != ' ') return false;  // a blank inside cuts the name there
    return true;
}

}  // namespace

bool shortNameStandsForItself(const std::uint8_t* name11) {
    // "." and ".." are typed as themselves.
    if (name11[0] == '.' &&
        (std::memcmp(name11, ".          ", 11) == 0 || std::memcmp(name11, "..         ", 11) == 0))
        return true;
    // The name part has a first character; E5h there is typed as 05h (a
    // name cannot begin with the deleted mark), and 05h shows as E5h.
    const std::uint8_t first = name11[0];
    if (first == ' ' || first == 0xE5) return false;
    if (first != 0x05 && notItselfTable[first]) return false;
    return partStandsForItself(name11 + 1, 7) && partStandsForItself(name11 + 8, 3);
}

bool hasWildcards(const ShortName& pattern) { return std::find(pattern.begin(), pattern.end(), '?') != pattern.end(); }

}  // namespace dos
