// SPDX-License-Identifier: MIT
// The character sets names come in: 8.3 names hold their characters above
// 7Fh in code page 850 (what mtools writes by default), long names hold
// UCS-2, and this computer's names and arguments are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// The character a code page 850 byte stands for. Bytes below 80h stand for
// themselves.
char32_t codePage850Character(std::uint8_t byte);
// The code page 850 byte of a character; empty when the code page has none.
std::optional<std::uint8_t> codePage850Byte(char32_t character);

// Upper and lower case within code page 850: é (82h) and É (90h), and so
// on; a byte whose other case the code page lacks (ß, ÿ, µ) stays.
std::uint8_t upperCodePage850(std::uint8_t byte);
std::uint8_t lowerCodePage850(std::uint8_t byte);

// Code page 850 text as UTF-8. Every byte has a character.
std::string codePage850ToUtf8(std::string_view bytes);
// UTF-8 text in code page 850; empty when the text is no UTF-8 or holds a
// character the code page lacks.
std::optional<std::string> utf8ToCodePage850(std::string_view text);

// Simple case mapping of one character, as long names are compared: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic letters; others stay.
char32_t upperCharacter(char32_t c);
char32_t lowerCharacter(char32_t c);

// UTF-8. decodeUtf8 is empty for malformed text (overlong forms,
// surrogates, values past 10FFFFh, cut sequences).
void appendUtf8(std::string& out, char32_t c);
std::optional<std::u32string> decodeUtf8(std::string_view text);

}  // namespace dos
