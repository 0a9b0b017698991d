// SPDX-License-Identifier: MIT
// Opening the volume for the mount's life: the drive letter through the
// drive table or the image path, the lock (exclusive for a read-write
// mount, shared for a read-only one) and the mount of the volume; and the
// clean-shutdown mark of FAT16 volumes, cleared while mounted read-write.
#pragma once

#include <string>

#include "vornfs/mount_state.h"

namespace vornfs {

// How opening the volume ended.
enum class OpenResult { opened, unusable, inUse };

// Opens, locks and mounts the volume that options.source names. On
// failure `message` holds the line to print.
OpenResult openVolume(MountState& state, std::string& message);

// FAT16: entry 1's clean-shutdown bit cleared (the volume is in use) and
// on the medium. Nothing for FAT12, which has no such bit. False when the
// FAT could not be written.
bool markInUse(MountState& state);
// Entry 1 back as it was at the mount; with a barrier after it.
bool markClean(MountState& state);

}  // namespace vornfs
