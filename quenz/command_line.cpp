// SPDX-License-Identifier: MIT
#include "quenz/command_line.h"

#include <cstdio>
#include <string_view>

#include "common/banner.h"
#include "dos/command_tail.h"

namespace quenz {

void splitArgument(RunState& state) { splitArgument(state, state.upperArgument); }

// The text is split completely before the four parts are replaced; nothing else in the state
// changes. "C:\DOCS\A.TXT" gives "C:", "\DOCS\", "A" and ".TXT".
void splitArgument(RunState& state, std::string_view argument) {
    dos::FileArgument parts = dos::splitFileArgument(argument);
    state.drivePart = std::move(parts.drive);
    state.directoryPart = std::move(parts.directory);
    state.namePart = std::move(parts.name);
    state.extensionPart = std::move(parts.extension);
}

bool helpRequested(const RunState& state) {
    // The split must have run first. In "/?" the slash is the last separator, so it forms the
    // directory part and leaves "?" as the name.
    return state.directoryPart.starts_with('/') && state.namePart.starts_with('?');
}

void printHelp() {
    common::printBanner("QUENZ");
    std::fputs("Erases one or more files.\n\n", stdout);
    std::fputs("QUENZ [drive:][path]filename [/P]\n\n", stdout);
    std::fputs("Wild cards * and ? may be used in the filename.\n\n", stdout);
    std::fputs("/P - Prompts for confirmation before erasing each file.\n", stdout);
}

}  // namespace quenz
