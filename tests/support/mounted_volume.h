// SPDX-License-Identifier: MIT
// A volume mounted through vornfs for a test: the program run in the
// foreground as a child, the mount waited for, and at the end unmounted
// with fusermount3 and the program's exit waited for (so that everything
// it writes at its end is on the image). Tests that need it skip where FUSE
// cannot be used: not root, no /dev/fuse, no fusermount3, or no vornfs
// built (no libfuse3 on the machine).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_environment.h"

namespace vorn_test {

// Why FUSE mounts cannot be tested here; empty when they can.
std::optional<std::string> fuseUnavailable();

class MountedVolume {
public:
    // Starts vornfs -f with `options` (e.g. {"-o", "create_table"}) on
    // `source`, mounting it at `mountPoint` (made when missing), and waits
    // for the mount. started() false when the program ended first; its
    // output is then in failure().
    MountedVolume(TestEnvironment& env, const std::string& source, const std::filesystem::path& mountPoint,
                  const std::vector<std::string>& options = {});
    ~MountedVolume();
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;

    bool started() const { return started_; }
    const ProcessResult& failure() const { return ended_; }
    const std::filesystem::path& root() const { return mountPoint_; }
    // Unmounts and waits for the program: its exit code. After kill(), takes
    // the dead mount away (fusermount3 -u -z) and gives 128 + SIGKILL.
    int unmount();
    // Ends the program with SIGKILL, as a crash would; the mount stays,
    // dead, until unmount().
    void kill();

private:
    std::filesystem::path mountPoint_;
    int pid_ = -1;
    bool started_ = false;
    bool ended = false;
    bool killed_ = false;
    ProcessResult ended_{0, "", ""};
};

}  // namespace vorn_test
