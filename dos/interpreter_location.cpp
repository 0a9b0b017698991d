// SPDX-License-Identifier: MIT
#include "dos/interpreter_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

namespace {

// Finds a command.com that can be started, trying places derived from a program's own path before
// the folders of a search list. runningExecutable can supply that path,
// installedInterpreterCandidates turns it into candidates, and locateInterpreter tests them in
// order with runnable. One refused flag is carried through all the tests, so a file found without
// run permission still decides the error after both searches fail.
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

// A regular file that may be run: true. One that is there but may not be
// run sets `refused`.
bool runnable(const std::string& candidate, bool& refused) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts, while a folder named
    // command.com is passed over without setting `refused`.
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    refused = true;
    return false;
}

}  // namespace

std::string runningExecutable() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return {};
        // readlink cuts a long path short without an error and adds no terminator. A completely
        // filled buffer may therefore hold a truncated path, so it is doubled, 256 to 512 and so
        // on, until room is left over.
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
    // Taking the folder twice gives the prefix: /usr/bin/quenz yields /usr/bin/command.com, then
    // /usr/libexec/vorn-erase/command.com.
    const std::string prefix = folderOf(folder);
    if (!prefix.empty()) {
        candidates.push_back(joined(joined(prefix, installedInterpreterFolder), interpreterName));
    }
    return candidates;
}

std::string locateInterpreter(const std::string& executable, const char* pathVariable, int& error) {
    bool refused = false;
    for (const std::string& candidate : installedInterpreterCandidates(executable)) {
        if (runnable(candidate, refused)) return candidate;
    }
    const std::string list = pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // A list of ":/bin" thus tries ./command.com, then /bin/command.com.
        if (dir.empty()) dir = ".";
        const std::string candidate = joined(dir, interpreterName);
        if (runnable(candidate, refused)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    error = refused ? EACCES : ENOENT;
    return {};
}

}  // namespace dos
