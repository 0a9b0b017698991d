#include "unquenz/questions.h"

#include <cstdio>

#include "dos/services.h"
#include "dos/short_name.h"
#include "unquenz/restoring.h"

namespace unquenz {

namespace {

constexpr std::uint8_t ctrlC = 0x03;

// Puts `question` and reads one key, echoed upper-cased; empty at the end
// of input and at Ctrl-C (echoed ^C).
std::optional<char> askKey(const char* question) {
    std::fputs(question, stdout);
    const std::optional<std::uint8_t> key = dos::readKey();
    if (!key) {
        std::fputs("\n", stdout);
        return std::nullopt;
    }
    if (*key == ctrlC) {
        std::fputs("^C\n", stdout);
        return std::nullopt;
    }
    const char c = dos::upperDos(static_cast<char>(*key));
    std::printf("%c\n", c >= ' ' ? c : ' ');
    return c;
}

}  // namespace

Answer<bool> askYesNo(const char* question) {
    for (;;) {
        const std::optional<char> c = askKey(question);
        if (!c) return {};
        if (*c == 'Y') return {true, true};
        if (*c == 'N') return {false, false};
    }
}

Answer<char> askFirstCharacter() {
    for (;;) {
        const std::optional<char> c = askKey("First character of the name: ");
        if (!c) return {};
        if (validFirstCharacter(*c)) return {*c, *c};
        std::fputs("That character cannot begin a file name.\n", stdout);
    }
}

}  // namespace unquenz
