// SPDX-License-Identifier: MIT
#include "host/current_directory_file.h"

#include "host/config_file.h"
#include "host/home_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

namespace dos {

namespace {

// mcd's setting counts only for six hours after it was written.
constexpr std::time_t staleAfterSeconds = 6 * 60 * 60;

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string currentDirectoryFilePath() {
    if (const char* named = std::getenv("MCWD"); named && *named) return named;
    std::string home = homeDirectory();
    if (home.empty()) home = "/tmp";
    if (home.back() != '/') home += '/';
    return home + ".mcwd";
}

bool readCurrentDirectoryFile(CurrentDirectorySetting& setting, std::string& error) {
    setting = {};
    const std::string path = currentDirectoryFilePath();
    ConfigFile file;
    std::string reason;
    switch (readConfigFile(path, file, reason)) {
        case ConfigRead::missing: return true;
        case ConfigRead::refused: error = path + ": " + reason; return false;
        case ConfigRead::ok: break;
    }
    // An old setting belongs to an earlier session. mtools deletes the file
    // here; we only pass it over, as we never remove a user's file.
    if (std::time(nullptr) - file.modified > staleAfterSeconds) {
        std::fprintf(stderr, "Warning: \"%s\" is out of date, ignoring it\n", path.c_str());
        return true;
    }
    // mtools reads the first line only.
    const std::size_t end = file.text.find('\n');
    const std::string line = file.text.substr(0, end);
    if (!line.empty()) setting = parseCurrentDirectoryLine(line);
    return true;
}

CurrentDirectorySetting parseCurrentDirectoryLine(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);

    CurrentDirectorySetting setting;
    if (Drive::hasPrefix(rest)) {
        // Something other than a letter before the colon is no drive we know:
        // fall back to A: and its root rather than guess.
        const std::optional<Drive> drive = Drive::fromLetter(rest[0]);
        if (!drive) return setting;
        setting.drive = *drive;
        rest.remove_prefix(2);
    }

    // Either slash separates; empty components (from leading, trailing or
    // doubled separators) are dropped. "." and ".." stay for the caller.
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) {
            if (!setting.directory.empty()) setting.directory += '\\';
            for (char c : rest.substr(start, end - start)) setting.directory += upperAscii(c);
        }
        start = end + 1;
    }
    return setting;
}

}  // namespace dos
