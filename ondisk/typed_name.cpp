// SPDX-License-Identifier: MIT
#include "ondisk/typed_name.h"

#include <array>
#include <cstring>

namespace dos {

namespace {

constexpr std::size_t nameWidth = 8;
constexpr std::size_t extensionWidth = 3;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Fills `width` positions of `out` from `part`; false when the part is
// longer than its positions or holds a character no name can (also behind
// a '*', where what is typed stands for nothing more).
bool fillPart(std::string_view part, std::uint8_t* out, std::size_t width, bool allowWildcards) {
    if (part.size() > width) return false;
    std::size_t at = 0;
    bool starSeen = false;
    for (const char c : part) {
        const bool wildcard = allowWildcards && (c == '*' || c == '?');
        if (!wildcard && forbiddenInShortName(static_cast<unsigned char>(c))) return false;
        if (starSeen) continue;
        if (wildcard && c == '*') {
            while (at < width) out[at++] = '?';
            starSeen = true;
            continue;
        }
        out[at++] = wildcard ? std::uint8_t{'?'} : static_cast<std::uint8_t>(upper(c));
    }
    return true;
}

}  // namespace

std::optional<ShortName> typedNamePattern(std::string_view typed, bool allowWildcards) {
    ShortName name;
    name.fill(' ');
    if (typed == "." || typed == "..") {
        std::memcpy(name.data(), typed.data(), typed.size());
        return name;
    }
    const std::size_t dot = typed.find('.');
    const std::string_view base = typed.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : typed.substr(dot + 1);
    if (base.empty()) return std::nullopt;
    if (!fillPart(base, name.data(), nameWidth, allowWildcards)) return std::nullopt;
    if (!fillPart(extension, name.data() + nameWidth, extensionWidth, allowWildcards)) return std::nullopt;
    if (name[0] == 0xE5) name[0] = 0x05;
    return name;
}

}  // namespace dos
