// SPDX-License-Identifier: MIT
#include "host/file_name_expansion.h"

#include <wordexp.h>

namespace dos {

// `expanded` is written only on success and `reason` only on failure, so a refused value leaves
// the caller's `expanded` as it was.
bool expandFileName(const std::string& value, std::string& expanded, std::string& reason) {
    // Without such a character the value skips wordexp, so "my  disk.img" keeps both blanks and an
    // empty value succeeds as empty.
    if (value.find_first_of(expandingCharacters) == std::string::npos) {
        expanded = value;
        return true;
    }
    wordexp_t words{};
    // WRDE_NOCMD: a command substitution is an error, never run.
    switch (::wordexp(value.c_str(), &words, WRDE_NOCMD)) {
        case 0: break;
        case WRDE_CMDSUB: reason = "it would run a command, which is never done here"; return false;
        case WRDE_BADCHAR:
            reason = "it holds one of the shell's operators | & ; < > ( ) { } or a line end unquoted";
            return false;
        case WRDE_SYNTAX: reason = "unbalanced quotes or a shell syntax error"; return false;
        default: reason = "it cannot be expanded (out of memory)"; return false;
    }
    // echo prints its words one blank apart.
    std::string joined;
    // A wildcard that matches a.img and b.img gives the single name "a.img b.img".
    for (std::size_t i = 0; i < words.we_wordc; ++i) {
        if (i > 0) joined += ' ';
        joined += words.we_wordv[i];
    }
    ::wordfree(&words);
    // An unset variable is no error to wordexp: "$NAME" alone then yields no words and ends here.
    if (joined.empty()) {
        reason = "it is empty once expanded";
        return false;
    }
    expanded = std::move(joined);
    return true;
}

}  // namespace dos
