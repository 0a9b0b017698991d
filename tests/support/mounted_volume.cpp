// SPDX-License-Identifier: MIT
#include "tests/support/mounted_volume.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace vorn_test {

namespace {

namespace fs = std::filesystem;

// Reads the kernel's list of this process's mounts afresh on every call, so the constructor can
// poll it. Only the second field, the mount point, is compared; getline then drops the rest of the
// line so that the next read starts at a device again.
bool mounted(const fs::path& mountPoint) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, where;
    std::string rest;
    while (mounts >> device >> where && std::getline(mounts, rest))
        if (where == mountPoint.string()) return true;
    return false;
}

}  // namespace

// Gives the first reason that applies. The file checks come before the one that has to start a
// process.
std::optional<std::string> fuseUnavailable() {
    if (::geteuid() != 0) return "FUSE mounts are tested as root only";
    if (!fs::exists("/dev/fuse")) return "no /dev/fuse";
    if (!fs::exists(programPath("vornfs"))) return "vornfs is not built (no libfuse3)";
    if (runProcess({"fusermount3", "-V"}).exitCode != 0) return "no fusermount3";
    return std::nullopt;
}

// The mount point is made absolute because mounted() compares it with the full paths in the mount
// list.
MountedVolume::MountedVolume(TestEnvironment& env, const std::string& source, const fs::path& mountPoint,
                             const std::vector<std::string>& options)
    : mountPoint_(fs::absolute(mountPoint)) {
    fs::create_directories(mountPoint_);
    const fs::path out = env.path("vornfs.out");
    const fs::path err = env.path("vornfs.err");
    std::vector<std::string> argv{programPath("vornfs").string(), "-f"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(source);
    argv.push_back(mountPoint_.string());
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only the child's streams are redirected; descriptors 1 and 2 stay open across execv, so
        // the program's output lands in these files.
        std::FILE* o = std::freopen(out.c_str(), "w", stdout);
        std::FILE* e = std::freopen(err.c_str(), "w", stderr);
        (void)o;
        (void)e;
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // At 10 ms a round, the sleeps add up to about five seconds. If neither the mount nor an exit
    // is seen by then, started_ and ended both stay false.
    for (int i = 0; i < 500; ++i) {
        if (mounted(mountPoint_)) {
            started_ = true;
            return;
        }
        int status = 0;
        // WNOHANG makes this a poll. A match means the child has been reaped, so `ended` must be
        // set to keep later calls from waiting for it again. A failed execv shows up here as exit
        // code 127.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended = true;
            ended_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::ifstream o(out), e(err);
            ended_.out.assign(std::istreambuf_iterator<char>(o), {});
            ended_.err.assign(std::istreambuf_iterator<char>(e), {});
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int MountedVolume::unmount() {
    // Clearing killed_ keeps a second call, or the destructor, from detaching the mount again.
    // kill() has already set `ended`, so the stored 137 (128 + 9) is returned just below.
    if (killed_) {
        killed_ = false;
        runProcess({"fusermount3", "-u", "-z", mountPoint_.string()});
    }
    if (ended) return ended_.exitCode;
    // A mount still in use (a test that failed with a file open) is taken
    // away lazily, so that the wait below ends.
    if (runProcess({"fusermount3", "-u", mountPoint_.string()}).exitCode != 0)
        runProcess({"fusermount3", "-u", "-z", mountPoint_.string()});
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended = true;
    ended_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended_.exitCode;
}

void MountedVolume::kill() {
    // Once the child is reaped its pid may belong to another process, so no signal is sent.
    if (ended || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended = true;
    killed_ = true;
    ended_.exitCode = 128 + SIGKILL;
}

MountedVolume::~MountedVolume() {
    // After kill() `ended` is true but the mount is still there, hence the separate test of
    // killed_.
    if ((!ended && pid_ > 0) || killed_) unmount();
}

}  // namespace vorn_test
