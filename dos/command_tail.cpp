#include "dos/command_tail.h"

#include <cstring>

#include "dos/short_name.h"

namespace dos {

namespace {

bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

// Characters that end the command word without belonging to it.
bool endsCommandWord(char c) { return separator(c) || std::strchr("/+\"[]<>|", c) != nullptr; }

}  // namespace

CommandLine splitCommand(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && separator(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !endsCommandWord(line[i])) ++i;
    return {upperDos(line.substr(start, i - start)), std::string(line.substr(i))};
}

std::vector<Parameter> splitParameters(std::string_view rest) {
    std::vector<Parameter> out;
    std::size_t i = 0;
    while (i < rest.size()) {
        if (separator(rest[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const bool isSwitch = rest[i] == '/';
        if (isSwitch) ++i;
        while (i < rest.size() && !separator(rest[i]) && rest[i] != '/') ++i;
        out.push_back({std::string(rest.substr(start, i - start)), isSwitch});
    }
    return out;
}

}  // namespace dos
