// SPDX-License-Identifier: MIT
// The questions unquenz asks: one key each, echoed upper-cased.
#pragma once

#include <optional>

namespace unquenz {

// An answer, or the end of the questions: the end of input, or Ctrl-C
// (which ends the run between two files, nothing half-restored).
template <typename T>
struct Answer {
    std::optional<T> given;
    T value{};
    bool ended() const { return !given; }
};

// Asks until Y or N.
Answer<bool> askYesNo(const char* question);
// Asks until a character that may begin a file name.
Answer<char> askFirstCharacter();

}  // namespace unquenz
