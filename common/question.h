// SPDX-License-Identifier: MIT
// The one-key questions the programs ask: the question, one key from the
// console, the key echoed upper-cased when it is printable (nothing for any
// other key), then a line end.
#pragma once

#include <optional>
#include <string_view>

namespace common {

// What Ctrl-C does at a question: end the questions (echoed "^C"), or count
// as a key like any other, not echoed (where the break guard is in force and
// the question must be answered).
enum class CtrlC { ends, isKey };

// Puts `question` and reads one key. The key upper-cased; empty at the end
// of input (a line end is put) and, with CtrlC::ends, at Ctrl-C.
std::optional<char> askKey(std::string_view question, CtrlC ctrlC);

// Asks until the answer is Y or N; empty where askKey gives nothing.
std::optional<bool> askYesNo(std::string_view question, CtrlC ctrlC);

}  // namespace common
