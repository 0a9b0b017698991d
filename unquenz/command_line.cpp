// SPDX-License-Identifier: MIT
#include "unquenz/command_line.h"

#include <cstdio>

#include "common/banner.h"
#include "common/usage_advice.h"
#include "host/home_directory.h"
#include "ondisk/short_name.h"

namespace unquenz {

namespace {

// One argument in its parts: a '/' begins a switch anywhere ("C:/X" is the
// drive and the switch /X), but /TO: takes the rest of the argument, a
// path of this computer with its own slashes.
std::vector<std::string> piecesOf(const std::string& argument) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < argument.size()) {
        // Tested at each '/' that opens a piece and in any case, so "C:/to:/home/x" gives "C:" and
        // "/to:/home/x". Without the break, "/home" and "/x" would be cut off as switches of their
        // own.
        if (argument[at] == '/' && dos::upperDos(argument.substr(at, 4)) == "/TO:") {
            pieces.push_back(argument.substr(at));
            break;
        }
        const std::size_t next = argument.find('/', at + 1);
        pieces.push_back(argument.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? argument.size() : next;
    }
    return pieces;
}

// The folder of /TO:, a Linux path with its case kept. A leading "~" (alone
// or before a '/') is the home directory, as the shell would have made it
// had it stood at the start of the word.
std::string hostFolderOf(const std::string& typed) {
    if (typed == "~") {
        const std::string home = dos::homeDirectory();
        return home.empty() ? typed : home;
    }
    return typed.starts_with("~/") ? dos::expandHome(typed) : typed;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& arguments, Request& request) {
    bool haveSpec = false;
    bool list = false;
    bool all = false;
    for (const std::string& argument : arguments) {
        const std::vector<std::string> pieces = piecesOf(argument);
        for (const std::string& piece : pieces) {
            const std::string upper = dos::upperDos(piece);
            if (upper == "/?") {
                request.help = true;
            } else if (upper == "/LIST") {
                list = true;
            } else if (upper == "/ALL") {
                all = true;
            } else if (upper == "/S") {
                request.tree = true;
            } else if (upper == "/GUESS") {
                request.guess = true;
            } else if (upper.starts_with("/TO:") && upper.size() > 4) {
                request.hostFolder = hostFolderOf(piece.substr(4));
            } else if (upper.starts_with("/")) {
                std::printf("Invalid switch - %s\n", piece.c_str());
                // A word that follows a name in one argument, or holds a dot,
                // is the rest of a path written with '/'.
                if ((&piece != &pieces.front() && piece.size() > 2) || piece.find('.') != std::string::npos)
                    common::adviseBackslashes(argument);
                return false;
            } else if (haveSpec) {
                std::printf("Too many parameters - %s\n", piece.c_str());
                return false;
            } else {
                request.spec = upper;
                haveSpec = true;
            }
        }
    }
    if (list && !request.hostFolder.empty()) {
        std::printf("/LIST changes nothing and copies nothing: it cannot go with /TO:\n");
        return false;
    }
    if (list && all) {
        std::printf("/LIST changes nothing and recovers nothing: it cannot go with /ALL\n");
        return false;
    }
    request.mode = list ? Mode::list : all ? Mode::all : Mode::ask;
    return true;
}

void printHelp() {
    common::printBanner("UNQUENZ");
    std::fputs(
        "Brings back erased files, following the Vorn File Table.\n\n"
        "UNQUENZ [drive:][path][filename] [/LIST | /ALL] [/TO:folder] [/S] [/GUESS]\n\n"
        "Wild cards * and ? may be used in the filename; without one, every\n"
        "erased file of the directory is looked at, and the files of its\n"
        "erased directories.\n\n"
        "/LIST       Lists the erased files and how each can be recovered.\n"
        "/ALL        Recovers every recoverable file without questions,\n"
        "            with # as its first character.\n"
        "/TO:folder  Copies the recovered files into a folder of this\n"
        "            computer instead, changing nothing on the drive;\n"
        "            a leading ~ is the home directory.\n"
        "/S          Looks in every directory below the one named too.\n"
        "/GUESS      Lets /ALL recover by a guess although the Vorn File\n"
        "            Table is there but cannot be read, and asks about a\n"
        "            guess when no terminal is there to answer.\n",
        stdout);
}

}  // namespace unquenz
