// SPDX-License-Identifier: MIT
// vornfs [options] X:|IMAGE MOUNTPOINT: mounts a FAT12, FAT16 or FAT32
// volume as a folder through FUSE, every removal through it protected by the
// recovery table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vornfs/file_operations.h"
#include "vornfs/mount_options.h"
#include "vornfs/mount_state.h"
#include "vornfs/mount_run.h"

// Turns the command line into a MountState and an exit code. The long options are handled here in
// the order given, before parseMountOptions fills in state.options, so --help works without any
// operand. Only when parsing succeeds and -h was not given does runMount take the state, and its
// result becomes the exit code.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& a : arguments) {
        if (a == "--help") {
            std::fputs(vornfs::usageText(), stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf(
                "vornfs (Vorn Erase) %s\n"
                "Copyright (c) the Vorn Erase authors.\n"
                "License: MIT <https://opensource.org/licenses/MIT>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                VORN_VERSION);
            return 0;
        }
        // The size test lets a bare "--" through, because parseMountOptions reads it as the end of
        // the options.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "vornfs: unrecognized option '%s'\nTry 'vornfs --help' for more information.\n",
                         a.c_str());
            return 1;
        }
    }
    vornfs::MountState state;
    std::string error;
    if (!vornfs::parseMountOptions(arguments, state.options, error)) {
        std::fprintf(stderr, "vornfs: %s\nTry 'vornfs --help' for more information.\n", error.c_str());
        return 1;
    }
    // Has to come before runMount: after -h the parser returns true without having set the source
    // or the mount point.
    if (state.options.help) {
        std::fputs(vornfs::usageText(), stdout);
        return 0;
    }
    return vornfs::runMount(state, argv[0]);
}
