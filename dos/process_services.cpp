// SPDX-License-Identifier: MIT
// Starting the command interpreter: directly, never through a shell, so
// that no character of the command line is taken by anything but the
// interpreter itself.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <optional>
#include <spawn.h>
#include <sys/socket.h>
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

bool named(const char* entry, const char* variable) {
    const std::size_t n = std::strlen(variable);
    return std::strncmp(entry, variable, n) == 0 && entry[n] == '=';
}

// The interpreter's environment: this program's, with the current drive,
// the program's name and the images handed down (this run's volumes are
// written back and let go of).
std::vector<std::string> interpreterEnvironment() {
    std::vector<std::string> env;
    const std::string prefix = std::string(currentDriveVariable) + "=";
    const std::string lockedPrefix = std::string(lockedImagesVariable) + "=";
    const std::string namePrefix = std::string(programNameVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e)
        if (!named(*e, currentDriveVariable) && !named(*e, lockedImagesVariable) && !named(*e, programNameVariable) &&
            !named(*e, startGateVariable))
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
    return env;
}

// Starts `program` with the arguments "/c" and `line` in `env`; 0 or an
// errno.
int startProgram(const std::string& program, const std::string& line, std::vector<std::string>& env, pid_t& pid) {
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = "/c", arg2 = line;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    const int result = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    afterHandDown();
    return result;
}

// Starts `program` with the arguments "/c" and `line`; 0 or an errno.
int spawn(const std::string& program, const std::string& line, pid_t& pid) {
    std::vector<std::string> env = interpreterEnvironment();
    return startProgram(program, line, env, pid);
}

CommandResult waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {-1, causeOf(errno)};
    }
    if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
    return {128 + WTERMSIG(status), {}};
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat x {};
    struct stat y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The interpreter runCommand would start, when it is the one installed with
// the program (which knows to wait at the gate); empty otherwise.
std::string ownInterpreter(const std::vector<std::string>& installedInterpreters) {
    std::string program;
    if (const char* comspec = std::getenv("COMSPEC"); comspec != nullptr && *comspec != '\0') {
        program = comspec;
        if (::access(comspec, X_OK) != 0) return {};
    } else {
        int error = 0;
        program = locateInterpreter(installedInterpreters, std::getenv("PATH"), error);
    }
    for (const std::string& installed : installedInterpreters)
        if (!program.empty() && sameFile(program, installed)) return program;
    return {};
}

// While an interpreter started early waits, its heap takes the pages its
// command will use (in blocks, until `fd` has something to read or the
// heap holds warmHeapLimit bytes): freed again into the heap's top, which is
// kept, they cost the command no page faults after the go. Large blocks
// come from the heap too, so that they find those pages.
constexpr std::size_t warmHeapBlock = std::size_t{64} << 10;
constexpr std::size_t warmHeapLimit = std::size_t{4} << 20;

void warmHeapUntilReadable(int fd) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::vector<void*> blocks;
    blocks.reserve(warmHeapLimit / warmHeapBlock);
    pollfd gate{fd, POLLIN, 0};
    while (blocks.size() < warmHeapLimit / warmHeapBlock && ::poll(&gate, 1, 0) == 0) {
        auto* block = static_cast<volatile char*>(std::malloc(warmHeapBlock));
        if (block == nullptr) break;
        for (std::size_t at = 0; at < warmHeapBlock; at += 4096) block[at] = 0;
        blocks.push_back(const_cast<char*>(block));
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
}

// An interpreter started before its command is due: it waits at the gate
// (one end of a socket) before it reads anything, and runs when the line,
// the program and the environment it was given are still what runCommand
// would give it.
struct EarlyInterpreter {
    pid_t pid = 0;
    int gate = -1;
    std::string program;
    std::string line;
    std::vector<std::string> environment;
    std::vector<bool> blocked;  // the signals it inherited blocked
};

EarlyInterpreter early;

// The signals blocked now, which a started program inherits.
std::vector<bool> blockedSignals() {
    sigset_t now;
    sigemptyset(&now);
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    std::vector<bool> blocked;
    for (int sig = 1; sig < NSIG; ++sig) blocked.push_back(sigismember(&now, sig) == 1);
    return blocked;
}

// Lets the early interpreter run `line`, and waits for its end; none when
// it was started for something else (or ended meanwhile): then it is ended.
std::optional<CommandResult> runEarly(const std::string& line, const std::vector<std::string>& installedInterpreters) {
    const EarlyInterpreter started = std::move(early);
    early = {};
    const std::string program = ownInterpreter(installedInterpreters);
    const std::vector<std::string> env = interpreterEnvironment();
    afterHandDown();
    const bool same = program == started.program && line == started.line && env == started.environment &&
                      blockedSignals() == started.blocked;
    const bool sent = same && ::send(started.gate, "g", 1, MSG_NOSIGNAL) == 1;
    ::close(started.gate);
    const CommandResult result = waitFor(started.pid);
    if (!sent) return std::nullopt;
    return result;
}

}  // namespace

void startCommandEarly(const std::string& line, const std::vector<std::string>& installedInterpreters) {
    if (early.pid != 0) return;
    const std::string program = ownInterpreter(installedInterpreters);
    int ends[2];
    if (program.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    std::vector<std::string> env = interpreterEnvironment();
    early.environment = env;
    env.push_back(std::string(startGateVariable) + "=" + std::to_string(ends[1]));
    ::fcntl(ends[1], F_SETFD, 0);
    pid_t pid = 0;
    const int error = startProgram(program, line, env, pid);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        early = {};
        return;
    }
    early.pid = pid;
    early.gate = ends[0];
    early.program = program;
    early.line = line;
    early.blocked = blockedSignals();
}

void dropEarlyCommand() {
    if (early.pid == 0) return;
    ::close(early.gate);
    waitFor(early.pid);
    early = {};
}

bool awaitStarter() {
    const char* gate = std::getenv(startGateVariable);
    if (gate == nullptr) return true;
    char* end = nullptr;
    const long fd = std::strtol(gate, &end, 10);
    struct stat kind {};
    if (end == gate || *end != '\0' || fd < 0 || fd > 65535 || ::fstat(static_cast<int>(fd), &kind) != 0 ||
        !S_ISSOCK(kind.st_mode))
        return true;
    warmHeapUntilReadable(static_cast<int>(fd));
    char go = 0;
    ssize_t got = 0;
    while ((got = ::read(static_cast<int>(fd), &go, 1)) < 0 && errno == EINTR) {}
    ::close(static_cast<int>(fd));
    return got == 1 && go == 'g';
}

CommandResult runCommand(const std::string& line, const std::vector<std::string>& installedInterpreters) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (early.pid != 0)
        if (const std::optional<CommandResult> result = runEarly(line, installedInterpreters)) return *result;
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
    return waitFor(pid);
}

}  // namespace dos
