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
    std::string out;
    for (int i = 0; i < 8 && name11[i] != ' '; ++i) {
        const std::uint8_t c = (i == 0 && name11[0] == 0x05) ? std::uint8_t{0xE5} : name11[i];
        out += static_cast<char>(c);
    }
    std::string ext;
    for (int i = 8; i < 11 && name11[i] != ' '; ++i) ext += static_cast<char>(name11[i]);
    if (!ext.empty()) out += "." + ext;
    return out;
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
