// SPDX-License-Identifier: MIT
#include "unquenz/questions.h"

#include <cstdio>

#include "common/question.h"
#include "unquenz/restoring.h"

namespace unquenz {

namespace {

// Ctrl-C ends the questions, and with them the run, between two files.
std::optional<char> askKey(const char* question) { return common::askKey(question, common::CtrlC::ends); }

}  // namespace

Answer<bool> askYesNo(const char* question) {
    const std::optional<bool> answer = common::askYesNo(question, common::CtrlC::ends);
    if (!answer) return {};
    return {*answer, *answer};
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
