// SPDX-License-Identifier: MIT
#include "host/home_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace dos {

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // The user's line of the password file. The programs are linked whole,
    // so the C library's user database (and the modules it would load for
    // other sources) is not asked.
    std::FILE* file = std::fopen("/etc/passwd", "re");
    if (file == nullptr) return {};
    std::string home;
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    const uid_t user = geteuid();
    for (;;) {
        const int error = fgetpwent_r(file, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) break;
        if (found->pw_uid == user) {
            if (found->pw_dir != nullptr) home = found->pw_dir;
            break;
        }
    }
    std::fclose(file);
    return home;
}

std::string expandHome(const std::string& path) {
    if (path.size() < 2 || path[0] != '~' || path[1] != '/') return path;
    const std::string home = homeDirectory();
    return home.empty() ? path : home + path.substr(1);
}

}  // namespace dos
