// SPDX-License-Identifier: MIT
#include "vornfs/volume_opening.h"

#include "host/drive.h"
#include "host/drive_table.h"
#include "storage/volume_region.h"

namespace vornfs {

namespace {

// Entry 1 of the FAT: this bit set while the volume was shut down cleanly
// (FAT12 has none).
std::uint32_t cleanShutdownBit(const dos::Volume& v) { return v.layout().fat32() ? 0x08000000 : 0x8000; }

// Exactly a letter and a colon, such as "A:". Anything longer, like "A:disk.img", is taken as an
// image path. A true result also makes it sound for openVolume to dereference fromLetter.
bool isDriveLetter(const std::string& source) {
    return source.size() == 2 && dos::Drive::fromLetter(source[0]) && source[1] == ':';
}

}  // namespace

// Works in a fixed order: settle path, offset and partition, open the device, narrow it to the
// volume, lock it, then mount. `state` may be partly filled in when the result is not opened.
OpenResult openVolume(MountState& state, std::string& message) {
    const MountOptions& o = state.options;
    std::string path = o.source;
    std::uint64_t offset = 0;
    int partition = 0;
    std::string lockedMessage;
    if (isDriveLetter(o.source)) {
        const dos::Drive drive = *dos::Drive::fromLetter(o.source[0]);
        dos::DriveTable table;
        std::string error;
        if (!dos::loadDriveTable(table, error)) {
            message = "vornfs: " + error;
            return OpenResult::unusable;
        }
        const std::optional<dos::DriveDescription>& d = table[drive.index()];
        if (!d) {
            message = "vornfs: drive " + drive.name() + " is not described in the mtools configuration";
            return OpenResult::unusable;
        }
        path = d->file;
        offset = d->offset;
        partition = d->partition;
        state.name = "drive " + drive.name();
        lockedMessage = "Drive " + drive.name() + " is in use by another program; nothing was done.";
    } else {
        state.name = path;
        lockedMessage = path + " is in use by another program; nothing was done.";
    }
    // Options given outright win over what the drive table says, so these lines have to follow the
    // lookup.
    if (o.offset) offset = *o.offset;
    if (o.partition) partition = *o.partition;
    std::string error;
    state.device = dos::ImageDevice::open(
        path, error, o.readOnly ? dos::ImageDevice::Access::readOnly : dos::ImageDevice::Access::readWriteWhenAllowed);
    if (!state.device) {
        message = "vornfs: " + path + ": " + error;
        return OpenResult::unusable;
    }
    if (!dos::narrowToVolume(*state.device, offset, partition, error)) {
        message = "vornfs: " + path + ": " + error;
        return OpenResult::unusable;
    }
    // A device that could only be opened for reading makes the mount read-only even when
    // read-write was asked for, and the lock below follows this value.
    state.writable = !o.readOnly && state.device->writable();
    // Taken before the mount reads the volume, so that what it reads is not being changed by
    // another program that honours the lock.
    if (!state.device->lock(state.writable)) {
        message = lockedMessage;
        return OpenResult::inUse;
    }
    state.volume = dos::Volume::mount(*state.device, error);
    if (!state.volume) {
        message = "vornfs: " + state.name + ": " + error;
        return OpenResult::unusable;
    }
    // Kept in the state because startCluster needs it whenever a directory entry is read.
    state.wideClusters = state.volume->layout().fat32();
    return OpenResult::opened;
}

bool markInUse(MountState& state) {
    dos::Volume& v = *state.volume;
    if (v.codec().twelveBit()) return true;
    const std::uint32_t link = v.reservedLink(1);
    // Saved before the bit is touched, and also when the bit is already clear. On FAT16, 0xFFFF
    // becomes 0x7FFF and returns to 0xFFFF at markClean; a volume found at 0x7FFF ends at 0x7FFF,
    // so an earlier unclean shutdown stays visible.
    state.shutdownLink = link;
    if ((link & cleanShutdownBit(v)) == 0) return true;
    v.setReservedLink(1, link & ~cleanShutdownBit(v));
    return v.flushFat() && v.barrier();
}

bool markClean(MountState& state) {
    dos::Volume& v = *state.volume;
    // Without a saved link, as after markInUse on FAT12, only the barrier is left to do. An entry
    // that already matches is not written again.
    if (state.shutdownLink && v.reservedLink(1) != *state.shutdownLink) {
        v.setReservedLink(1, *state.shutdownLink);
        if (!v.flushFat()) return false;
    }
    return v.barrier();
}

}  // namespace vornfs
