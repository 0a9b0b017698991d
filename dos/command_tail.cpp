// SPDX-License-Identifier: MIT
#include "dos/command_tail.h"

#include <cstring>

#include "host/drive.h"
#include "ondisk/short_name.h"

namespace dos {

namespace {

// Takes a DOS command line apart: splitCommand cuts the command word from the rest,
// splitParameters cuts such a rest into parameters and switches, and splitFileArgument cuts a file
// argument into drive, directory, name and extension.
bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

// Characters that end the command word without belonging to it.
bool endsCommandWord(char c) { return separator(c) || std::strchr("/+\"[]<>|", c) != nullptr; }

}  // namespace

CommandLine splitCommand(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && separator(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !endsCommandWord(line[i])) ++i;
    // The character that ended the word stays in the rest: erase/p gives ERASE and /p.
    return {upperDos(line.substr(start, i - start)), std::string(line.substr(i))};
}

std::vector<Parameter> splitParameters(std::string_view rest) {
    std::vector<Parameter> out;
    bool quoted = false;
    std::size_t i = 0;
    while (i < rest.size()) {
        // Quotes are dropped, but separators between them are kept as text: "A B".TXT becomes the
        // one parameter A B.TXT.
        if (rest[i] == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (!quoted && separator(rest[i])) {
            ++i;
            continue;
        }
        Parameter p{std::string(1, rest[i]), rest[i] == '/'};
        // A slash ends a parameter even between quotes and is left for the next round, so A.TXT/P
        // gives A.TXT and the switch /P.
        for (++i; i < rest.size() && rest[i] != '/'; ++i) {
            if (rest[i] == '"')
                quoted = !quoted;
            else if (!quoted && separator(rest[i]))
                break;
            else
                p.text += rest[i];
        }
        out.push_back(std::move(p));
    }
    return out;
}

FileArgument splitFileArgument(std::string_view rest) {
    const auto cut = [](std::string_view part) { return std::string(part.substr(0, maxPartLength)); };
    // C:\DOCS\A.B.TXT gives C:, \DOCS\, A.B and .TXT.
    FileArgument parts;
    const std::size_t driveLength = Drive::hasPrefix(rest) ? 2 : 0;
    parts.drive = cut(rest.substr(0, driveLength));
    rest.remove_prefix(driveLength);
    const std::size_t lastSeparator = rest.find_last_of("\\/");
    const std::size_t directoryLength = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
    parts.directory = cut(rest.substr(0, directoryLength));
    // Removes the full length, not the cut one, so an overlong directory does not spill into the
    // name.
    rest.remove_prefix(directoryLength);
    const std::size_t dot = rest.find_last_of('.');
    const std::size_t nameLength = dot == std::string_view::npos ? rest.size() : dot;
    parts.name = cut(rest.substr(0, nameLength));
    parts.extension = cut(rest.substr(nameLength));
    return parts;
}

}  // namespace dos
