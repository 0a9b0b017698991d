// SPDX-License-Identifier: MIT
// The file system's answers to FUSE's requests, one function each, over
// the mount's one session of the volume (the loop is single-threaded).
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse.h>

namespace vornfs {

// The operations table handed to fuse_new; private_data is the MountState.
const fuse_operations& fileOperations();

}  // namespace vornfs
