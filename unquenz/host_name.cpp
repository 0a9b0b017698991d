// SPDX-License-Identifier: MIT
#include "unquenz/host_name.h"

#include <algorithm>

#include "ondisk/code_page.h"
#include "ondisk/directory_entry.h"

namespace unquenz {

namespace {

// Byte 12 of an entry: the name or the extension is shown in lower case.
constexpr std::uint8_t lowerCaseBase = 0x08;
constexpr std::uint8_t lowerCaseExtension = 0x10;

// Going byte by byte is sound in UTF-8, since every byte of a multibyte character is 80h or above.
// The cast matters: where char is signed those bytes would be negative and pass as control
// characters.
std::string withoutPathCharacters(std::string name) {
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return name;
}

std::string part(const std::uint8_t* bytes, std::size_t length, bool lower) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        out += static_cast<char>(lower ? dos::lowerCodePage850(bytes[i]) : bytes[i]);
    // For a part that is all blanks the search gives npos, and npos + 1 wraps to 0, so the whole
    // string goes.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

}  // namespace

std::string hostFileName(const std::uint8_t* name11, std::uint8_t caseFlags, const dos::LongName* longName) {
    if (longName != nullptr && longName->text != "." && longName->text != "..")
        return withoutPathCharacters(longName->text);
    std::uint8_t name[11];
    std::copy(name11, name11 + 11, name);
    if (name[0] == 0x05) name[0] = dos::deletedMark;  // 05h stands for E5h
    std::string text = part(name, 8, (caseFlags & lowerCaseBase) != 0);
    const std::string extension = part(name + 8, 3, (caseFlags & lowerCaseExtension) != 0);
    if (!extension.empty()) text += "." + extension;
    text = withoutPathCharacters(dos::codePage850ToUtf8(text));
    // A blank base with the extension "." arrives here as "..", which would name the parent
    // folder.
    if (text.empty() || text == "." || text == "..") return "_";
    return text;
}

}  // namespace unquenz
