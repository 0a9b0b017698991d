// SPDX-License-Identifier: MIT
#include "dos/home_directory.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace dos {

// Takes the home directory from a non-empty HOME, else from the effective user's password entry,
// and expands a leading "~/" with it.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small; entry's strings point into it.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found && found->pw_dir && *found->pw_dir) return found->pw_dir;
    return {};
}

std::string expandHome(const std::string& path) {
    if (path.size() < 2 || path[0] != '~' || path[1] != '/') return path;
    const std::string home = homeDirectory();
    // substr(1) keeps the slash: "~/a" under "/home/u" gives "/home/u/a".
    return home.empty() ? path : home + path.substr(1);
}

}  // namespace dos
