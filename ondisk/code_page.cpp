// SPDX-License-Identifier: MIT
#include "ondisk/code_page.h"

#include <array>

namespace dos {

namespace {

// Bytes 80h to FFh of code page 850.
constexpr std::array<char16_t, 128> upperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t codePage850Character(std::uint8_t byte) {
    return byte < 0x80 ? char32_t{byte} : char32_t{upperHalf[byte - 0x80]};
}

// Searches the upper half in order, and the index found gives the byte: é (E9h) is at index 2, so
// its byte is 82h.
std::optional<std::uint8_t> codePage850Byte(char32_t character) {
    if (character < 0x80) return static_cast<std::uint8_t>(character);
    for (std::size_t i = 0; i < upperHalf.size(); ++i)
        if (upperHalf[i] == character) return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

// Goes through the character and back: 82h is é, its capital É is C9h, and that is byte 90h. The
// capital of ÿ (98h) is 178h, which the table lacks, so value_or keeps 98h.
std::uint8_t upperCodePage850(std::uint8_t byte) {
    return codePage850Byte(upperCharacter(codePage850Character(byte))).value_or(byte);
}

std::uint8_t lowerCodePage850(std::uint8_t byte) {
    return codePage850Byte(lowerCharacter(codePage850Character(byte))).value_or(byte);
}

std::string codePage850ToUtf8(std::string_view bytes) {
    std::string out;
    for (char b : bytes) appendUtf8(out, codePage850Character(static_cast<std::uint8_t>(b)));
    return out;
}

// All or nothing: one character without a byte fails the whole text, and nothing is substituted.
// Empty text gives an empty string, not an empty optional.
std::optional<std::string> utf8ToCodePage850(std::string_view text) {
    const std::optional<std::u32string> characters = decodeUtf8(text);
    if (!characters) return std::nullopt;
    std::string out;
    for (char32_t c : *characters) {
        const std::optional<std::uint8_t> byte = codePage850Byte(c);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

char32_t upperCharacter(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // à..þ, not ÷
    if (c == 0xFF) return 0x178;                               // ÿ
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs: even upper, odd lower, except the run
        // 139h..148h and 179h..17Eh, which pair odd upper with even lower.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // By the parity rule below, 131h, 149h and 17Fh would turn into their unrelated neighbours
        // 130h, 148h and 17Eh.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;  // ı ĸ ŉ ſ: no pair here
        // 13Ah is even and becomes 139h; outside these runs 101h is odd and becomes 100h.
        if (oddUpper) return (c % 2 == 0) ? c - 1 : c;
        return (c % 2 == 1) ? c - 1 : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // α..ω, not final ς
    // Both small sigmas share the capital 3A3h, so names that differ only in them match once
    // raised to upper case.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;  // а..я
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;  // ѐ..џ
    return c;
}

// Not an exact inverse of upperCharacter: final sigma goes up to 3A3h and comes back as the
// ordinary 3C3h.
char32_t lowerCharacter(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // À..Þ, not ×
    // Has to come before the Latin Extended-A block, where 178h, being even, would become 179h.
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x17F) {
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // 130h is listed here and not in upperCharacter because only this direction would move it,
        // to 131h.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (oddUpper) return (c % 2 == 1) ? c + 1 : c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    // 3A2h is left out because adding 20h would make it the final sigma, 3C2h.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// The lead byte tells the length and holds the top bits; each byte after it carries six more: É
// (C9h) becomes C3h 89h. The value is not checked, so `c` has to be a valid character already.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The lead byte sets the length, the first bits of the value and the least value that needs such a
// length. One malformed sequence fails the whole text, and what was decoded before it is dropped.
std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            // A continuation byte (80h to BFh) where a lead is due ends here, as does F8h or
            // above.
            return std::nullopt;
        }
        // Checked before the loop below, which reads up to length - 1 bytes past the lead.
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        // `least` catches overlong forms: C0h 80h decodes to 0, below the 80h that two bytes must
        // reach. F4h 90h 80h 80h gives 110000h, past the last character.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out += c;
        i += length;
    }
    return out;
}

}  // namespace dos
