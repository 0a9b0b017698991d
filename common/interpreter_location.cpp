// SPDX-License-Identifier: MIT
#include "common/interpreter_location.h"

#include <unistd.h>

namespace common {

namespace {

// Works out where an installed command.com may lie. runningExecutable reads the program's own
// path, and installedInterpreterCandidates climbs from its folder to the prefix and builds the
// paths as text, without checking that a file is there.
constexpr const char* interpreterName = "command.com";

// The folder part of a path ("/usr/bin/quenz" -> "/usr/bin"); "" when there
// is none, "/" for the root.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string runningExecutable() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return {};
        // readlink cuts a long path without reporting an error, so a result that fills the buffer
        // may be incomplete; the buffer then doubles, from 256 to 512 and on, and the link is read
        // again.
        if (static_cast<std::size_t>(got) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> installedInterpreterCandidates(const std::string& executable) {
    std::vector<std::string> candidates;
    const std::string folder = folderOf(executable);
    if (folder.empty()) return candidates;
    candidates.push_back(joined(folder, interpreterName));
    const std::string prefix = folderOf(folder);
    // bin/quenz has the folder bin but no prefix, so it gives one candidate only.
    if (!prefix.empty()) {
        candidates.push_back(joined(joined(prefix, installedInterpreterFolder), interpreterName));
    }
    return candidates;
}

}  // namespace common
