// SPDX-License-Identifier: MIT
#include "vornfs/mount_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <cstdio>
#include <string>
#include <vector>

#include "vornfs/file_operations.h"
#include "vornfs/held_writes.h"
// After fuse.h (file_operations.h), which sets the FUSE version.
#include <fuse_lowlevel.h>
#include "vornfs/recovery_table.h"
#include "vornfs/volume_opening.h"

namespace vornfs {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The owner and permissions the files show.
void takeOwnership(MountState& state) {
    const MountOptions& o = state.options;
    state.uid = o.uid.value_or(getuid());
    state.gid = o.gid.value_or(getgid());
    if (o.umask) {
        state.umask = *o.umask;
    } else {
        const mode_t m = ::umask(0);
        ::umask(m);
        state.umask = m;
    }
}

// The cursor starts after the last cluster in use, so that clusters freed
// before the mount are taken last.
void placeCursor(MountState& state) {
    const std::uint32_t last = state.volume->layout().lastCluster();
    state.cursor = 2;
    for (std::uint32_t k = last; k >= 2; --k) {
        if (state.volume->fatLink(k) != 0) {
            state.cursor = k + 1;
            break;
        }
    }
}

// The table a read-write mount needs; false (the message said) when the
// mount must not go on.
bool checkTable(MountState& state) {
    std::string message;
    switch (prepareTable(state, message)) {
        case TableCheck::ready: return true;
        case TableCheck::missing:
            if (state.options.unprotected) return true;
            say("vornfs: " + state.name +
                " has no Vorn File Table; mount with -o create_table to build one, -o unprotected to go without, or -o "
                "ro");
            return false;
        case TableCheck::wrongSize:
            say("vornfs: the Vorn File Table of " + state.name + " has the wrong size; use ulmek to remove it");
            return false;
        case TableCheck::failed: say(message); return false;
    }
    return false;
}

// The source as a value of FUSE's -o list, where a comma ends an option
// unless a backslash stands before it.
std::string optionValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ',' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> fuseArguments(const MountState& state, const char* programName) {
    std::vector<std::string> a{programName, "-o", "fsname=" + optionValue(state.options.source) + ",subtype=vornfs"};
    a.push_back("-o");
    a.push_back("default_permissions");
    if (state.options.allowOther) a.insert(a.end(), {"-o", "allow_other"});
    if (!state.writable) a.insert(a.end(), {"-o", "ro"});
    if (state.options.debug) a.push_back("-d");
    return a;
}

// How long the loop keeps reading after a request before it sleeps. The
// requests of a burst (a copy, an archive unpacked, a removal of a tree)
// come within microseconds of the last answer; a loop asleep in poll must
// be woken for each of them, which costs more than the request itself on
// a busy or virtual machine.
constexpr std::chrono::microseconds burstWindow{50};

// The single-threaded loop: one request after the other, and between
// them, when nothing comes, held writes written back when due. Within
// burstWindow of an answer it reads on without waiting; after that it
// waits in poll for a request or for held writes to be due. 0 when the
// mount ended by its unmount or a signal.
int serve(MountState& state, fuse* fs) {
    fuse_session* session = fuse_get_session(fs);
    fuse_buf buffer{};
    int result = 0;
    const int fd = fuse_session_fd(session);
    const int flags = ::fcntl(fd, F_GETFL);
    const bool readsOn = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    auto answered = std::chrono::steady_clock::now();
    while (!fuse_session_exited(session)) {
        if (!readsOn || std::chrono::steady_clock::now() - answered >= burstWindow) {
            pollfd request{fd, POLLIN, 0};
            const int ready = ::poll(&request, 1, millisecondsUntilDue(state));
            if (ready < 0 && errno != EINTR) {
                result = 1;
                break;
            }
            if (ready == 0) {
                writeBackWhenDue(state);
                continue;
            }
            if (ready < 0) continue;
        }
        const int received = fuse_session_receive_buf(session, &buffer);
        if (received == -EAGAIN) {
            // Nothing yet: whatever else waits for this processor (the
            // program that sent the last request, perhaps) runs first.
            ::sched_yield();
            continue;
        }
        if (received == -EINTR) continue;
        if (received <= 0) {
            result = received < 0 && received != -ENODEV ? 1 : 0;
            break;
        }
        fuse_session_process_buf(session, &buffer);
        answered = std::chrono::steady_clock::now();
    }
    std::free(buffer.mem);
    fuse_session_reset(session);
    return result;
}

}  // namespace

int runMount(MountState& state, const char* programName) {
    takeOwnership(state);
    std::string message;
    switch (openVolume(state, message)) {
        case OpenResult::opened: break;
        case OpenResult::inUse: std::printf("%s\n", message.c_str()); return 2;
        case OpenResult::unusable: say(message); return 2;
    }
    if (!state.options.readOnly && !state.writable)
        say("vornfs: " + state.name + " cannot be written; mounted read-only");
    if (state.writable) {
        if (!checkTable(state)) return 3;
        if (!markInUse(state)) {
            say("vornfs: " + state.name + " cannot be written");
            return 2;
        }
        placeCursor(state);
        // A directory grows by a cluster the volume chooses: its table
        // entry is cleared before the cluster is.
        state.volume->setAllocationGuard([&state](std::uint32_t k) { return clearClusters(state, {k}); });
    }
    std::vector<std::string> strings = fuseArguments(state, programName);
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse* fs = fuse_new(&args, &fileOperations(), sizeof(fuse_operations), &state);
    int result = 1;
    if (fs != nullptr) {
        if (fuse_mount(fs, state.options.mountPoint.c_str()) == 0) {
            if (fuse_daemonize(state.options.foreground ? 1 : 0) == 0 &&
                fuse_set_signal_handlers(fuse_get_session(fs)) == 0) {
                result = serve(state, fs);
                fuse_remove_signal_handlers(fuse_get_session(fs));
            }
            fuse_unmount(fs);
        }
        fuse_destroy(fs);
    }
    fuse_opt_free_args(&args);
    if (state.writable && !markClean(state)) {
        say("vornfs: " + state.name + " could not be marked clean");
        if (result == 0) result = 2;
    }
    state.volume.reset();
    state.device->unlock();
    return result;
}

}  // namespace vornfs
