#include "unquenz/command_line.h"

#include <cstdio>

#include "dos/short_name.h"

namespace unquenz {

bool parseCommandLine(const std::vector<std::string>& arguments, Request& request) {
    bool haveSpec = false;
    for (const std::string& argument : arguments) {
        const std::string upper = dos::upperDos(argument);
        if (upper == "/?") {
            request.help = true;
        } else if (upper == "/LIST") {
            request.mode = Mode::list;
        } else if (upper == "/ALL") {
            request.mode = Mode::all;
        } else if (upper.starts_with("/TO:") && upper.size() > 4) {
            request.hostFolder = argument.substr(4);  // a Linux path: its case is kept
        } else if (upper.starts_with("/")) {
            std::printf("Invalid switch - %s\n", argument.c_str());
            return false;
        } else if (haveSpec) {
            std::printf("Too many parameters - %s\n", argument.c_str());
            return false;
        } else {
            request.spec = upper;
            haveSpec = true;
        }
    }
    if (request.mode == Mode::list && !request.hostFolder.empty()) {
        std::printf("/LIST changes nothing and copies nothing: it cannot go with /TO:\n");
        return false;
    }
    return true;
}

void printHelp() {
    std::fputs("\nVorn Erase UNQUENZ Version 1.60\n"
               "Written by the Vorn Erase authors.\n\n"
               "Brings back erased files, following the Vorn File Table.\n\n"
               "UNQUENZ [drive:][path][filename] [/LIST | /ALL] [/TO:folder]\n\n"
               "Wild cards * and ? may be used in the filename; without one, every\n"
               "erased file of the directory is looked at.\n\n"
               "/LIST       Lists the erased files and how each can be recovered.\n"
               "/ALL        Recovers every recoverable file without questions,\n"
               "            with # as its first character.\n"
               "/TO:folder  Copies the recovered files into a folder of this\n"
               "            computer instead, changing nothing on the drive.\n",
               stdout);
}

}  // namespace unquenz
