// SPDX-License-Identifier: MIT
// The expansion mtools gives a drive's file= value: a value holding any of
// $ * ( ) { } [ ] \ ? ` ~ is read as the shell's echo would print it
// ($VAR and ${VAR}, ~ and ~user, quotes and backslashes, wildcards, blanks
// between words made one); any other value is the file name as it stands.
#pragma once

#include <string>

namespace dos {

// The characters that make mtools expand a value.
inline constexpr const char* expandingCharacters = "$*(){}[]\\?`~";

// Expands `value` into `expanded`. Unlike mtools, which has a shell run the
// value, nothing is ever run: a command substitution ($(...) or `...`) is
// refused, as are the shell's operators and unbalanced quotes. False with
// the reason in `reason`.
bool expandFileName(const std::string& value, std::string& expanded, std::string& reason);

}  // namespace dos
