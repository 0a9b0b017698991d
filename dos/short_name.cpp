// SPDX-License-Identifier: MIT
#include "dos/short_name.h"

#include <algorithm>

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

std::string shortNameText(const std::uint8_t* name11) {
    // Built in place: a search gives back every name it finds this way.
    char text[12];
    std::size_t n = 0;
    for (int i = 0; i < 8 && name11[i] != ' '; ++i)
        text[n++] = static_cast<char>((i == 0 && name11[0] == 0x05) ? std::uint8_t{0xE5} : name11[i]);
    if (name11[8] != ' ') {
        text[n++] = '.';
        for (int i = 8; i < 11 && name11[i] != ' '; ++i) text[n++] = static_cast<char>(name11[i]);
    }
    return std::string(text, n);
}

bool matchesPattern(const ShortName& pattern, const std::uint8_t* name11) {
    for (std::size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name11[i]) return false;
    return true;
}

bool hasWildcards(const ShortName& pattern) {
    return std::find(pattern.begin(), pattern.end(), '?') != pattern.end();
}

}  // namespace dos
