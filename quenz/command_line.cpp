#include "quenz/command_line.h"

#include <cstdio>
#include <string_view>

namespace quenz {

namespace {

std::string cut(std::string_view part) { return std::string(part.substr(0, maxPartLength)); }

}  // namespace

void splitArgument(RunState& state) { splitArgument(state, state.upperArgument); }

void splitArgument(RunState& state, std::string_view argument) {
    std::string_view rest = argument;
    const std::size_t driveLength = rest.size() >= 2 && rest[1] == ':' ? 2 : 0;
    state.drivePart = cut(rest.substr(0, driveLength));
    rest.remove_prefix(driveLength);

    const std::size_t lastSeparator = rest.find_last_of("\\/");
    const std::size_t directoryLength = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
    state.directoryPart = cut(rest.substr(0, directoryLength));
    rest.remove_prefix(directoryLength);

    const std::size_t dot = rest.find_last_of('.');
    const std::size_t nameLength = dot == std::string_view::npos ? rest.size() : dot;
    state.namePart = cut(rest.substr(0, nameLength));
    state.extensionPart = cut(rest.substr(nameLength));
}

bool helpRequested(const RunState& state) {
    return state.directoryPart.starts_with('/') && state.namePart.starts_with('?');
}

void printHelp() {
    std::fputs("\nVorn Erase QUENZ Version 1.60\n", stdout);
    std::fputs("Written by the Vorn Erase authors.\n\n", stdout);
    std::fputs("Erases one or more files.\n\n", stdout);
    std::fputs("QUENZ [drive:][path]filename [/P]\n\n", stdout);
    std::fputs("Wild cards * and ? may be used in the filename.\n\n", stdout);
    std::fputs("/P - Prompts for confirmation before erasing each file.\n", stdout);
}

}  // namespace quenz
