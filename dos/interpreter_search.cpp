// SPDX-License-Identifier: MIT
#include "dos/interpreter_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

namespace {

// Tries the caller's candidates, then each PATH folder, and returns the first that runnable()
// accepts; one refusal flag spans both loops and picks the error if all fail.
constexpr const char* interpreterName = "command.com";

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A regular file that may be run: true. One that is there but may not be
// run sets `refused`.
bool runnable(const std::string& candidate, bool& refused) {
    struct stat st {};
    // Directories can pass X_OK too, so the file type is checked first; stat follows symbolic
    // links.
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    refused = true;
    return false;
}

}  // namespace

std::string locateInterpreter(const std::vector<std::string>& firstCandidates, const char* pathVariable, int& error) {
    bool refused = false;
    for (const std::string& candidate : firstCandidates) {
        if (runnable(candidate, refused)) return candidate;
    }
    const std::string list = pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // "/bin::/opt" gives "/bin", "." and "/opt"; an empty list gives "." alone.
        if (dir.empty()) dir = ".";
        const std::string candidate = joined(dir, interpreterName);
        if (runnable(candidate, refused)) return candidate;
        // Tested after the try, so the last folder is not skipped.
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Set on failure only; a successful search leaves error untouched.
    error = refused ? EACCES : ENOENT;
    return {};
}

}  // namespace dos
