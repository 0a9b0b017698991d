// SPDX-License-Identifier: MIT
// A mount from start to end: the volume opened and locked, the recovery
// table checked (or built), the volume marked in use, the FUSE loop (in
// the foreground or as a daemon), and at its end everything on the medium
// and the volume marked clean again.
#pragma once

#include "vornfs/mount_state.h"

namespace vornfs {

// Exit codes: 0 mounted and unmounted; 1 a bad argument or the FUSE mount
// failed; 2 the volume cannot be used or another program holds it; 3 no
// recovery table of the right size, so the volume was not mounted
// read-write unprotected.
int runMount(MountState& state, const char* programName);

}  // namespace vornfs
