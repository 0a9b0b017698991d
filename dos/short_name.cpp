// SPDX-License-Identifier: MIT
#include "dos/short_name.h"

#include <algorithm>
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

bool shortNameStandsForItself(const std::uint8_t* name11) {
    // "." and ".." are typed as themselves.
    if (name11[0] == '.' &&
        (std::memcmp(name11, ".          ", 11) == 0 || std::memcmp(name11, "..         ", 11) == 0))
        return true;
    // E5h first is typed as 05h (a name cannot begin with the deleted mark).
    if (name11[0] == 0xE5) return false;
    const auto part = [](const std::uint8_t* bytes, int width, bool first) {
        int n = 0;
        while (n < width && bytes[n] != ' ') ++n;
        if (first && n == 0) return false;
        for (int i = n; i < width; ++i)
            if (bytes[i] != ' ') return false;  // a blank inside cuts the name there
        for (int i = 0; i < n; ++i) {
            const std::uint8_t c = (first && i == 0 && bytes[0] == 0x05) ? std::uint8_t{0xE5} : bytes[i];
            if (forbiddenInShortName(c) || (c >= 'a' && c <= 'z')) return false;
        }
        return true;
    };
    return part(name11, 8, true) && part(name11 + 8, 3, false);
}

bool hasWildcards(const ShortName& pattern) {
    return std::find(pattern.begin(), pattern.end(), '?') != pattern.end();
}

}  // namespace dos
