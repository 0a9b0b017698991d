// SPDX-License-Identifier: MIT
// The run's session: its locks, taken once and held to the end, and the
// images handed down to an interpreter so that it works inside them.
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "dos/dos_state.h"
#include "dos/services.h"

namespace dos {

// Keeps the run's drive locks and cached volumes in the shared state behind dosState(). A session
// must have begun before claimDrive can lock a device, and no code here releases a lock again.
// Cached changes go out through writeBackAll, whose result names a drive that counts as failed.
// For a child process, handDownImages lists the held descriptors as text, takeInheritedImages
// parses such a list, and afterHandDown marks the descriptors close-on-exec again.
void beginSession(SessionAccess access) { dosState().session = access; }

void bufferDeletions() { dosState().bufferDeletions = true; }

void openImagesReadOnly() { dosState().readOnlyImages = true; }

std::optional<Drive> diskReset() { return writeBackAll(); }

bool driveHeld(Drive drive) {
    const DosState& s = dosState();
    return s.session.has_value() && s.held[drive.index()].held;
}

bool driveChangedByOther(Drive drive) { return dosState().changedByOther[drive.index()]; }

std::string changedByOtherMessage(Drive drive, const std::string& notDone) {
    return "Drive " + drive.name() + " was changed by another program during the run; " + notDone + "\n";
}

bool refreshDrive(Drive drive) {
    DosState& s = dosState();
    // An empty result, or one naming another drive, compares unequal and so counts as success for
    // this drive.
    const bool written = writeBackAll() != drive;
    s.held[drive.index()].volume.reset();
    return written;
}

// Dropping the volumes without writeBackAll is what discards their pending changes; the locks stay
// held.
void abandonChanges() {
    for (HeldDrive& h : dosState().held) h.volume.reset();
}

bool commitDrive(Drive drive) {
    DosState& s = dosState();
    if (writeBackAll() == drive) return false;
    HeldDrive& h = s.held[drive.index()];
    if (h.volume) {
        const bool flushed = h.volume->barrier();
        // The result is taken before this, because an unsettled volume is dropped and a later use
        // must load it afresh.
        if (h.volume->unsettled()) h.volume.reset();
        return flushed;
    }
    // With no volume loaded only the device can need flushing, and a device never opened counts as
    // success.
    return !s.devices[drive.index()] || s.devices[drive.index()]->flush();
}

DosResult<void> claimDrive(Drive drive) {
    DosState& s = dosState();
    if (!s.session || !driveExists(drive)) return DosError::invalidDrive;
    HeldDrive& h = s.held[drive.index()];
    if (h.held) return {};
    DosResult<BlockDevice*> device = driveDevice(drive, true);
    if (!device) return device.error();
    // A read-only device gets a non-exclusive lock even in a changing session.
    const bool exclusive = *s.session == SessionAccess::changing && (*device)->writable();
    if (!(*device)->lock(exclusive)) return lockRefused(drive, **device);
    // Set only after the lock succeeds, so a refused drive can be claimed again later.
    h.held = true;
    h.exclusive = exclusive;
    return {};
}

std::optional<Drive> driveOfArgument(const std::string& argument) { return Drive::ofPath(argument, getCurrentDrive()); }

bool startSession(SessionAccess access, const std::vector<std::string>& arguments) {
    beginSession(access);
    std::string path;
    for (const std::string& a : arguments) {
        if (!a.empty() && a[0] != '/') {
            path = a;
            break;
        }
    }
    const std::optional<Drive> drive = driveOfArgument(path);
    if (!drive) return true;
    const DosResult<void> claimed = claimDrive(*drive);
    // Only a sharing violation stops the start; other claim errors still return true.
    return claimed || claimed.error() != DosError::sharingViolation;
}

void takeInheritedImages() {
    DosState& s = dosState();
    const char* text = std::getenv(lockedImagesVariable);
    if (text == nullptr) return;
    // "C:5:x;D:6:s"
    const std::string list = text;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t stop = list.find(';', start);
        if (stop == std::string::npos) stop = list.size();
        const std::string item = list.substr(start, stop - start);
        start = stop + 1;
        const std::size_t second = item.find(':', 2);
        // For "C:5:x" the second colon is at 3 and 3 + 2 equals the size 5, so exactly one
        // character follows it.
        if (item.size() < 5 || item[1] != ':' || second == std::string::npos || second + 2 != item.size()) continue;
        const std::optional<Drive> drive = Drive::fromLetter(item[0]);
        const char kind = item[second + 1];
        if (!drive || (kind != 'x' && kind != 's')) continue;
        char* end = nullptr;
        const long fd = std::strtol(item.c_str() + 2, &end, 10);
        // The number must run right up to the second colon, and F_GETFD fails for a descriptor
        // that is not open here.
        if (end != item.c_str() + second || fd < 0 || fd > 65535 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0)
            continue;
        s.inherited[drive->index()] = InheritedImage{static_cast<int>(fd), kind == 'x'};
    }
}

std::string handDownImages() {
    DosState& s = dosState();
    // Nothing stays unwritten: the interpreter reads the device.
    writeBackAll();
    std::string list;
    for (std::size_t d = 0; d < s.held.size(); ++d) {
        HeldDrive& h = s.held[d];
        if (!h.held) continue;
        // A volume kept in memory would miss what the interpreter writes to the device.
        h.volume.reset();
        const int fd = s.devices[d] ? s.devices[d]->descriptor() : -1;
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFD, 0);
        if (!list.empty()) list += ';';
        // The name brings its own colon: drive C on descriptor 5, held exclusively, becomes
        // "C:5:x".
        list += Drive::fromIndex(d)->name();
        list += std::to_string(fd) + ':' + (h.exclusive ? 'x' : 's');
    }
    return list;
}

// Call this once the interpreter has been started; earlier, the descriptors would close on its
// exec.
void afterHandDown() {
    DosState& s = dosState();
    for (std::size_t d = 0; d < s.held.size(); ++d) {
        if (!s.held[d].held) continue;
        if (s.devices[d] && s.devices[d]->descriptor() >= 0) ::fcntl(s.devices[d]->descriptor(), F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace dos
