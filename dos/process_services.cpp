// SPDX-License-Identifier: MIT
// Starting the command interpreter: directly, never through a shell, so
// that no character of the command line is taken by anything but the
// interpreter itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dos/advice.h"
#include "dos/dos_state.h"
#include "dos/interpreter_search.h"
#include "dos/services.h"

extern char** environ;

namespace dos {

namespace {

// The platform's texts for why a program could not be started.
std::string causeOf(int error) {
    switch (error) {
        case E2BIG: return "Arg list too long";
        case ENOEXEC: return "Exec format error";
        case ENOMEM:
        case EAGAIN: return "Not enough core";
        case EACCES:
        case EPERM:
        case ETXTBSY: return "Permission denied";
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return "No such file or directory";
        default: return "Exec format error";
    }
}

// Starts `program` with the arguments "/c" and `line`; 0 or an errno.
int spawn(const std::string& program, const std::string& line, pid_t& pid) {
    std::vector<std::string> env;
    const std::string prefix = std::string(currentDriveVariable) + "=";
    const std::string lockedPrefix = std::string(lockedImagesVariable) + "=";
    const std::string namePrefix = std::string(programNameVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0 &&
            std::strncmp(*e, lockedPrefix.c_str(), lockedPrefix.size()) != 0 &&
            std::strncmp(*e, namePrefix.c_str(), namePrefix.size()) != 0)
            env.emplace_back(*e);
    env.push_back(prefix + getCurrentDrive().letter());
    // The interpreter's advice goes under the name of the program the user ran.
    env.push_back(namePrefix + programName());
    // The images this run holds locked go down open, with their locks: the
    // interpreter works inside them, so no other program can come between
    // this run and its erase, and the interpreter never waits for a lock
    // held here.
    const std::string locked = handDownImages();
    if (!locked.empty()) env.push_back(lockedPrefix + locked);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = "/c", arg2 = line;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    const int result = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    afterHandDown();
    return result;
}

}  // namespace

CommandResult runCommand(const std::string& line, const std::vector<std::string>& installedInterpreters) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    int error = ENOENT;
    bool started = false;
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0') {
        error = spawn(comspec, line, pid);
        started = error == 0;
        // A missing interpreter (a path through a file is missing too), or
        // one that may not be run, sends the search along PATH; any other
        // failure stands.
        if (error == ENOTDIR) error = ENOENT;
        if (!started && error != ENOENT && error != EACCES) return {-1, causeOf(error)};
    }
    if (!started) {
        int searchError = 0;
        // The command.com installed with the program, then one along PATH.
        const std::string found = locateInterpreter(installedInterpreters, std::getenv("PATH"), searchError);
        // An interpreter that is there but may not be run says more than
        // one that is missing, wherever either was found.
        if (found.empty()) return {-1, causeOf(error == EACCES || searchError == EACCES ? EACCES : ENOENT)};
        error = spawn(found, line, pid);
        if (error != 0) return {-1, causeOf(error)};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {-1, causeOf(errno)};
    }
    if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
    return {128 + WTERMSIG(status), {}};
}

}  // namespace dos
