#include "dos/short_name.h"

#include <algorithm>
#include <cstring>

namespace dos {

namespace {

bool forbidden(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    return std::strchr("\"*+,./:;<=>?[\\]| ", c) != nullptr;
}

// Fills `out` (width positions) from `part`; false when it does not fit.
bool fillPart(std::string_view part, std::uint8_t* out, std::size_t width, bool allowWildcards) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (allowWildcards && c == '*') {
            while (at < width) out[at++] = '?';
            return true;  // what follows a '*' in its part is ignored, as DOS does
        }
        if (allowWildcards && c == '?') {
            if (at >= width) return false;
            out[at++] = '?';
            continue;
        }
        if (forbidden(static_cast<unsigned char>(c)) || at >= width) return false;
        out[at++] = static_cast<std::uint8_t>(upperDos(c));
    }
    return true;
}

}  // namespace

char upperDos(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperDos(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return upperDos(c); });
    return out;
}

std::optional<ShortName> toShortName(std::string_view component, bool allowWildcards) {
    ShortName name;
    name.fill(' ');
    if (component == "." || component == "..") {
        std::memcpy(name.data(), component.data(), component.size());
        return name;
    }
    const std::size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (base.empty()) return std::nullopt;
    if (!fillPart(base, name.data(), 8, allowWildcards)) return std::nullopt;
    if (!fillPart(ext, name.data() + 8, 3, allowWildcards)) return std::nullopt;
    if (name[0] == 0xE5) name[0] = 0x05;  // a name starting with E5h is stored as 05h
    return name;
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
