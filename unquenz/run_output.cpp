// SPDX-License-Identifier: MIT
#include "unquenz/run_output.h"

#include <cstdarg>
#include <cstdio>

namespace unquenz {

// Output goes straight to stdout, or, while state.batching is set, onto the end of
// state.heldOutput, which printHeldOutput later writes and empties.
void say(RecoveryState& state, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    if (!state.batching) {
        std::vprintf(format, arguments);
        va_end(arguments);
        return;
    }
    // The measuring pass below uses up `arguments`, so the writing pass needs a copy taken before
    // it.
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        const std::size_t at = state.heldOutput.size();
        // vsnprintf also writes a terminating null, which the last resize drops: 5 characters
        // after 10 held grow the string to 16, then back to 15.
        state.heldOutput.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(state.heldOutput.data() + at, static_cast<std::size_t>(length) + 1, format, again);
        state.heldOutput.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
}

void sayText(RecoveryState& state, const std::string& text) {
    if (state.batching)
        state.heldOutput += text;
    else
        std::fputs(text.c_str(), stdout);
}

void printHeldOutput(RecoveryState& state) {
    std::fwrite(state.heldOutput.data(), 1, state.heldOutput.size(), stdout);
    state.heldOutput.clear();
}

}  // namespace unquenz
