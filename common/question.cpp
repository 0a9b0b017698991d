// SPDX-License-Identifier: MIT
#include "common/question.h"

#include <cstdint>
#include <cstdio>

#include "dos/services.h"
#include "ondisk/short_name.h"

namespace common {

namespace {

// Puts one-key questions on the console. askKey writes the question, reads a key through
// dos::readKey and echoes it; askYesNo repeats that until Y or N comes or askKey gives nothing.
constexpr std::uint8_t ctrlCKey = 0x03;

bool printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
}

}  // namespace

std::optional<char> askKey(std::string_view question, CtrlC ctrlC) {
    // Written by length, since a string_view need not end in a null character.
    std::fwrite(question.data(), 1, question.size(), stdout);
    const std::optional<std::uint8_t> key = dos::readKey();
    if (!key) {
        std::fputs("\n", stdout);
        return std::nullopt;
    }
    if (*key == ctrlCKey && ctrlC == CtrlC::ends) {
        std::fputs("^C\n", stdout);
        return std::nullopt;
    }
    const char c = dos::upperDos(static_cast<char>(*key));
    if (printable(c)) std::fputc(c, stdout);
    std::fputs("\n", stdout);
    return c;
}

std::optional<bool> askYesNo(std::string_view question, CtrlC ctrlC) {
    for (;;) {
        const std::optional<char> c = askKey(question, ctrlC);
        // Without this return the loop would go on asking after the input has ended.
        if (!c) return std::nullopt;
        if (*c == 'Y') return true;
        if (*c == 'N') return false;
    }
}

}  // namespace common
