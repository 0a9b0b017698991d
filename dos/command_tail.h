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
    std::string text;  // as typed
    bool isSwitch;     // begins with '/'
};

// Blanks, tabs, ',', ';' and '=' separate parameters.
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
