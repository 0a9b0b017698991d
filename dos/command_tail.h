// SPDX-License-Identifier: MIT
// Splitting a command line the way the command interpreter does: the
// command word, then parameters and switches. A '/' always begins a switch,
// also in the middle of a word, and never separates directories. quenz reads
// the file argument of ERASE with the same rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct CommandLine {
    std::string command;  // upper-cased; empty for a blank line
    std::string rest;     // everything after the command word
};

CommandLine splitCommand(std::string_view line);

struct Parameter {
    std::string text;  // as typed, without double quotes
    bool isSwitch;     // begins with '/'
};

// What separates parameters: blanks, tabs, ',', ';' and '='.
inline constexpr std::string_view parameterSeparators = " \t,;=";

// Splits at the separators. Inside double quotes the separators belong to
// the parameter (a name with blanks: "A:\My Documents\X.TXT"); the quotes
// themselves are dropped, may stand anywhere in a word, and an unclosed one
// runs to the end of the line. '/' begins a switch inside quotes too, as it
// never belongs to a name. A parameter of nothing but quotes is none.
std::vector<Parameter> splitParameters(std::string_view rest);

// A file argument split in the usual DOS manner, into parts that together
// give the whole argument back (each cut at maxPartLength characters):
//   drive      the first two characters when the second is a colon
//   directory  from there up to and including the last '\' or '/'
//   extension  from the last dot behind the directory to the end
//   name       what lies between
inline constexpr std::size_t maxPartLength = 255;
struct FileArgument {
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};
FileArgument splitFileArgument(std::string_view argument);

}  // namespace dos
