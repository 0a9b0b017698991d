// SPDX-License-Identifier: MIT
#include "common/gnu_options.h"

#include <cstdio>
#include <string_view>
#include <vector>

#ifndef VORN_VERSION
#error "VORN_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace common {

namespace {

// Answers -h, --help and --version ahead of the DOS-style arguments. answerGnuOption picks one
// deciding argument from the command line, passing over those that ownOption recognises as the
// program's own, then prints the help, the version or a refusal under the name that textOf gives.
// An empty result means that nothing here applied and the program goes on; a number is the exit
// code to end with. No state is kept between calls.
struct ProgramText {
    // Begins the version line and the error messages; for the interpreter it is the file name
    // command.com, not the enumerator's name.
    const char* name;
    // Printed as it stands by fputs, so it brings its own last newline and a % in it needs no
    // doubling.
    const char* help;
};

// What each program does, how it is called and where to read more.
ProgramText textOf(Program program) {
    // With no default case, a compiler can warn when a new Program has been given no text.
    switch (program) {
        case Program::quenz:
            return {"quenz",
                    "Usage: quenz [drive:][path]filename [/P]\n"
                    "Erases files as the ERASE command does, but first records the cluster\n"
                    "chain of every file about to be erased in the drive's recovery table\n"
                    "VORNFILE.TAB, so that unquenz can bring the files back.\n"
                    "\n"
                    "  /P         ask before erasing each file\n"
                    "  /?         the DOS help text\n"
                    "  -h, --help show this help and exit\n"
                    "  --version  show the version and licence and exit\n"
                    "\n"
                    "Drive letters are those of the mtools configuration (/etc/mtools.conf,\n"
                    "~/.mtoolsrc, $MTOOLSRC); the current drive and directory come from\n"
                    "$MCWD or ~/.mcwd. Quote DOS paths for the shell: quenz 'A:\\DOCS\\*.TXT'.\n"
                    "The erase runs in the interpreter named by $COMSPEC, otherwise the\n"
                    "command.com installed with quenz, otherwise command.com along $PATH.\n"
                    "Messages and exit codes: man quenz\n"};
        case Program::ulmek:
            return {"ulmek",
                    "Usage: ulmek [drive:]\n"
                    "Deletes a drive's recovery table VORNFILE.TAB, whatever its attributes,\n"
                    "so that quenz can build a new one.\n"
                    "\n"
                    "  /?         the DOS help text\n"
                    "  -h, --help show this help and exit\n"
                    "  --version  show the version and licence and exit\n"
                    "\n"
                    "Drive letters are those of the mtools configuration.\n"
                    "Messages and exit codes: man ulmek\n"};
        case Program::unquenz:
            return {"unquenz",
                    "Usage: unquenz [-i IMAGE [--offset=N] [--partition=N]] [drive:][path][filename]\n"
                    "               [/LIST | /ALL] [/TO:folder] [/S] [/GUESS] [--json=FILE]\n"
                    "Brings erased files back by the chains that quenz recorded in the\n"
                    "recovery table VORNFILE.TAB (fragmented files too), or by a guess where\n"
                    "the table has no chain for a file.\n"
                    "\n"
                    "  /LIST      list the erased files and how each can come back; change nothing\n"
                    "  /ALL       restore every recoverable file, with # as its first character\n"
                    "  /TO:folder copy the recovered files into a folder of this computer\n"
                    "             (a leading ~ is your home directory)\n"
                    "  /S         look in every directory below the one named too\n"
                    "  /GUESS     let /ALL recover by a guess where the table is there but\n"
                    "             cannot be read; ask about a guess without a terminal\n"
                    "             (otherwise a guess is skipped when input is no terminal)\n"
                    "  -i IMAGE   the image (or device) itself, as with mtools; its drive is\n"
                    "             :: (or A:), no configuration file is read; IMAGE@@OFFSET\n"
                    "             as mtools has it\n"
                    "  --offset=N     where the volume begins in IMAGE, in bytes\n"
                    "  --partition=N  the volume is MBR primary partition N (1 to 4) of IMAGE\n"
                    "  --json=FILE    write a report into FILE, one JSON object per file\n"
                    "  /?         the DOS help text\n"
                    "  -h, --help show this help and exit\n"
                    "  --version  show the version and licence and exit\n"
                    "\n"
                    "Drive letters are those of the mtools configuration. After /ALL a last\n"
                    "line counts the files: N files recovered, M not.\n"
                    "Messages and exit codes: man unquenz\n"};
        case Program::interpreter:
            return {"command.com",
                    "Usage: command.com /c COMMAND-LINE\n"
                    "The command interpreter that quenz hands all deleting to. It runs one\n"
                    "command line; its commands are ERASE and DEL.\n"
                    "\n"
                    "  /c LINE    run LINE\n"
                    "  -h, --help show this help and exit\n"
                    "  --version  show the version and licence and exit\n"
                    "\n"
                    "Messages and exit codes: man vorn-erase-command.com\n"};
    }
    // Reached only by a value that matches no case. The help is empty but not null, so fputs can
    // still take it.
    return {"vorn-erase", ""};
}

// "--he" for "--help", as GNU tools take any unambiguous beginning of a
// long option.
bool abbreviates(std::string_view typed, std::string_view option) {
    // The typed text must be longer than the two dashes, so --h is the shortest form of --help
    // that matches, while --helpx is longer than the option and fails.
    return typed.size() > 2 && typed.size() <= option.size() && option.substr(0, typed.size()) == typed;
}

// The long options a program takes itself, each with its value after "="
// ("--json=FILE"); the program reads them.
std::vector<std::string_view> ownOptions(Program program) {
    // Written without the "=", since ownOption compares them with the part before it. An option
    // left out here is refused as unrecognized. The views point at string literals, so one of them
    // may be returned after the vector is gone.
    if (program == Program::unquenz) return {"--json", "--offset", "--partition"};
    return {};
}

// The program's own option that `argument` is ("--json" for "--json=x"
// and for "--json" alone), if any.
std::optional<std::string_view> ownOption(Program program, std::string_view argument) {
    // Without a '=' find gives npos and substr takes the whole argument, so --offset=512 and
    // --offset both become --offset.
    const std::string_view name = argument.substr(0, argument.find('='));
    // The match is exact: --off is not taken for --offset, and answerGnuOption then refuses it as
    // unknown.
    for (std::string_view option : ownOptions(program))
        if (name == option) return option;
    return std::nullopt;
}

}  // namespace

// Works in two steps: the loop finds the deciding argument or refuses an own option without its
// value, and the code after it answers that argument. With unquenz --json --help the missing value
// is met first, so the exit code is 1 and no help appears.
std::optional<int> answerGnuOption(Program program, int argc, char** argv) {
    const ProgramText text = textOf(program);
    // -h only as the first argument (a DOS name may begin with '-'); a long
    // option anywhere, the first one deciding. A lone "--" is no option.
    std::string_view first = argc >= 2 && std::string_view(argv[1]) == "-h" ? argv[1] : "";
    // A -h found above leaves first filled, so the loop does not run at all.
    for (int i = 1; i < argc && first.empty(); ++i) {
        const std::string_view argument = argv[i];
        // Arguments with a single dash, such as -i, are passed over, and so is a -h that is not in
        // the first place.
        if (argument.size() <= 2 || !argument.starts_with("--")) continue;
        const std::optional<std::string_view> own = ownOption(program, argument);
        if (!own) {
            // Filling first also ends the loop, so --version --help prints the version alone.
            first = argument;
        } else if (argument.size() == own->size() || argument.size() == own->size() + 1) {
            // The argument is the option's name or one character longer, and that character is the
            // '=' at which ownOption cut it. --json has 6 characters and --json= has 7, so neither
            // carries a value; --json=x has 8 and is left to the program.
            std::fprintf(stderr, "%s: option '%.*s' requires an argument\nTry '%s --help' for more information.\n",
                         text.name, static_cast<int>(own->size()), own->data(), text.name);
            return 1;
        }
    }
    if (first.empty()) return std::nullopt;
    // -h is compared by itself because abbreviates accepts nothing as short as two characters.
    if (first == "-h" || abbreviates(first, "--help")) {
        std::fputs(text.help, stdout);
    } else if (abbreviates(first, "--version")) {
        std::printf(
            "%s (Vorn Erase) %s\n"
            "Copyright (c) the Vorn Erase authors.\n"
            "License: MIT <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n",
            text.name, VORN_VERSION);
    } else {
        // --help=x ends here too, being longer than --help. The precision given to %.*s must be an
        // int, hence the cast.
        std::fprintf(stderr, "%s: unrecognized option '%.*s'\nTry '%s --help' for more information.\n", text.name,
                     static_cast<int>(first.size()), first.data(), text.name);
        return 1;
    }
    // Buffered output may fail only when it is flushed, so both the flush and the stream's error
    // flag are checked; help that could not be written gives 1.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace common
