// SPDX-License-Identifier: MIT
#include "dos/dos_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/advice.h"
#include "host/home_directory.h"
#include "storage/volume_region.h"

namespace dos {

namespace {

// Opens the image of a drive (read-only when the run only reads, else
// read-write where allowed), or takes over the descriptor handed down for
// it, and narrows it to the volume the description names.
std::unique_ptr<ImageDevice> openImage(const DriveDescription& d, const InheritedImage& inherited, bool readOnly,
                                       std::string& error) {
    const std::string path = expandHome(d.file);
    std::unique_ptr<ImageDevice> device;
    if (inherited.descriptor >= 0) device = ImageDevice::adopt(inherited.descriptor, inherited.exclusive, path, error);
    if (!device)
        device = ImageDevice::open(
            path, error, readOnly ? ImageDevice::Access::readOnly : ImageDevice::Access::readWriteWhenAllowed);
    if (!device) {
        error = path + ": " + error;
        return nullptr;
    }
    if (!narrowToVolume(*device, d.offset, d.partition, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    return device;
}

const sigset_t& heldDuringChanges() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) sigaddset(&s, sig);
        return s;
    }();
    return set;
}

}  // namespace

// Initialized before anything runs, so that any code may use it; the
// write-back below, made after it, ends before it.
constinit DosState theDosState;

namespace {

// What is still buffered when the program ends reaches the image then.
struct WriteBackAtExit {
    ~WriteBackAtExit() { writeBackAll(); }
} writeBackAtExit;

}  // namespace

std::optional<Drive> writeBackAll() {
    DosState& s = dosState();
    std::optional<Drive> failed;
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &heldDuringChanges(), &saved);
    for (std::size_t d = 0; d < s.held.size(); ++d) {
        HeldDrive& h = s.held[d];
        if (!h.volume) continue;
        if (!h.volume->buffered()) {
            // Nothing held back: the FSInfo count that follows from the
            // changes made (a FAT32 volume's), if it is not exact yet.
            if (h.volume->settleFsInfo()) continue;
            if (!failed) failed = Drive::fromIndex(d);
            h.volume.reset();
            continue;
        }
        // What is held back, then the FSInfo count that follows from it.
        if (!(h.volume->writeBack() && h.volume->settleFsInfo()) && !failed) failed = Drive::fromIndex(d);
        if (h.volume->changedByOther()) s.changedByOther[d] = true;
        if (h.volume->unsettled()) h.volume.reset();
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return failed;
}

bool driveExists(Drive drive) { return dosState().drives[drive.index()].has_value(); }

void showDriveProblem(Drive drive, const std::string& reason) {
    DosState& s = dosState();
    if (s.problemShown[drive.index()]) return;
    s.problemShown[drive.index()] = true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: Drive %s cannot be used: %s\n", programName().c_str(), drive.name().c_str(),
                 reason.c_str());
}

void installDriveDevice(Drive drive, std::unique_ptr<BlockDevice> device) {
    if (driveExists(drive)) dosState().devices[drive.index()] = std::move(device);
}

void showDriveInUse(Drive drive) {
    DosState& s = dosState();
    if (s.inUseShown[drive.index()]) return;
    s.inUseShown[drive.index()] = true;
    std::printf("Drive %s is in use by another program; nothing was done.\n", drive.name().c_str());
    std::fflush(stdout);
}

DosError lockRefused(Drive drive, const BlockDevice& device) {
    if (const int error = device.lockError(); error != 0) {
        showDriveProblem(drive,
                         dosState().drives[drive.index()]->file + ": cannot lock it (" + std::strerror(error) + ")");
        return DosError::lockViolation;
    }
    showDriveInUse(drive);
    return DosError::sharingViolation;
}

DosResult<BlockDevice*> driveDevice(Drive drive, bool quiet) {
    if (!driveExists(drive)) return DosError::invalidDrive;
    DosState& s = dosState();
    std::unique_ptr<BlockDevice>& device = s.devices[drive.index()];
    if (!device) {
        std::string error;
        device = openImage(*s.drives[drive.index()], s.inherited[drive.index()], s.readOnlyImages, error);
        if (!device) {
            if (!quiet) {
                showDriveProblem(drive, error);
                const std::string path = expandHome(s.drives[drive.index()]->file);
                if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) adviseMissingImage(drive, path);
            }
            return DosError::notReady;
        }
    }
    return device.get();
}

DosResult<DosPath> resolvePath(const std::string& path, bool allowWildcards) {
    DosState& s = dosState();
    DosPath out;
    std::string_view rest = path;
    const std::optional<Drive> drive = Drive::ofPath(rest, s.currentDrive);
    if (!drive || !driveExists(*drive)) return DosError::invalidDrive;
    out.drive = *drive;
    if (Drive::hasPrefix(rest)) rest.remove_prefix(2);

    // Views into `path` and the current directory, which outlive them.
    std::vector<std::string_view> parts;
    parts.reserve(16);
    auto split = [&parts](std::string_view text) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\\' || text[i] == '/') {
                parts.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
    };
    const bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!absolute && !s.currentDirectory[out.drive].empty()) {
        split(s.currentDirectory[out.drive]);
        for (std::string_view p : parts)
            if (p.empty()) return DosError::pathNotFound;
    }
    const std::size_t ownFrom = parts.size();
    split(absolute ? rest.substr(1) : rest);
    // A directory path longer than DOS can hold is not found. (The eraser
    // hands a path it cannot follow to ERASE unrecorded, and gives up on
    // joined directory paths of more than 259 characters, so such a path
    // must not be followed here either.)
    std::size_t length = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) length += parts[i].size() + 1;
    if (length > maxDirectoryPathLength) return DosError::pathNotFound;
    // "A:\" and "A:" name no file: the last part is empty.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view p = parts[i];
        const bool last = i + 1 == parts.size();
        if (p.empty()) {
            if (last) break;
            return DosError::pathNotFound;  // "A\\B": two separators in a row
        }
        if (p == ".") continue;
        if (p == "..") {
            // Followed through the ".." entry of the directory reached, as
            // the disk has it, not by dropping the last component: a path
            // through a directory that does not exist is not found, even
            // when a ".." comes after it.
            out.directory.push_back(*toShortName(p, false));
            continue;
        }
        const std::optional<ShortName> name = toShortName(p, last && allowWildcards && i >= ownFrom);
        if (!name) return last ? DosError::fileNotFound : DosError::pathNotFound;
        if (last)
            out.leaf = name;
        else
            out.directory.push_back(*name);
    }
    return out;
}

void VolumeSession::close() {
    if (own_) own_->settleFsInfo();
    own_.reset();
    if (device_ != nullptr) device_->unlock();
    if (signalsHeld_) sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

DosResult<void> VolumeSession::openAnew(Drive drive, bool change, bool loadFat, bool buffered) {
    DosResult<BlockDevice*> device = driveDevice(drive);
    if (!device) return device.error();
    if (change && !(*device)->writable()) {
        adviseReadOnly(drive);
        return DosError::writeProtected;
    }
    const bool held = dosState().session.has_value();
    // A buffered change in the run's memory leaves nothing half made on the
    // device: the signals are held back only while it is written back.
    if (change && !(held && buffered)) {
        sigprocmask(SIG_BLOCK, &heldDuringChanges(), &savedMask_);
        signalsHeld_ = true;
    }
    if (held) return openHeld(drive, **device, change, loadFat, buffered);
    if (!(*device)->lock(change)) return DosError::sharingViolation;
    device_ = *device;
    std::string error;
    if (dosState().unusable[drive.index()]) return DosError::generalFailure;
    own_ = Volume::mount(*device_, error, loadFat);
    if (!own_) {
        showDriveProblem(drive, dosState().drives[drive.index()]->file + ": " + error);
        dosState().unusable[drive.index()] = true;
        return DosError::generalFailure;
    }
    volume_ = own_.get();
    return {};
}

DosResult<void> VolumeSession::openHeld(Drive drive, BlockDevice& device, bool change, bool loadFat, bool buffered) {
    DosState& s = dosState();
    HeldDrive& h = s.held[drive.index()];
    if (!h.held) {
        const bool exclusive = *s.session == SessionAccess::changing;
        if (!device.lock(exclusive)) return lockRefused(drive, device);
        h.held = true;
        h.exclusive = exclusive;
    }
    if (change && !h.exclusive) {
        // Another program may have changed the volume while the lock was
        // being converted: what was mounted is let go of.
        h.volume.reset();
        if (!device.lockExclusively()) {
            h.held = false;
            return lockRefused(drive, device);
        }
        h.exclusive = true;
    }
    std::string error;
    if (s.unusable[drive.index()]) return DosError::generalFailure;
    if (!h.volume) h.volume = Volume::mount(device, error, false);
    if (h.volume && loadFat && !h.volume->loadFat()) {
        h.volume.reset();
        error = "cannot read the FAT";
    }
    if (!h.volume) {
        showDriveProblem(drive, s.drives[drive.index()]->file + ": " + error);
        s.unusable[drive.index()] = true;
        return DosError::generalFailure;
    }
    held_ = &h;
    volume_ = h.volume.get();
    // Any other change comes after what is buffered, on the device too.
    if (change && !buffered && volume_->buffered() && !volume_->writeBack()) return DosError::generalFailure;
    return {};
}

std::optional<std::size_t> findEntry(DirectoryImage& directory, const ShortName& name) {
    for (std::size_t i = directory.firstNamed(name.data()); i != DirectoryImage::npos; i = directory.nextNamed(i))
        if (!(directory.entry(i).attributes() & attrVolumeLabel)) return i;
    return std::nullopt;
}

DosResult<std::uint32_t> locateDirectory(Volume& volume, const std::vector<ShortName>& components) {
    std::uint32_t cluster = 0;
    for (const ShortName& component : components) {
        DirectoryImage* directory = volume.directory(cluster);
        if (directory == nullptr) return DosError::pathNotFound;
        const std::optional<std::size_t> index = findEntry(*directory, component);
        if (!index) return DosError::pathNotFound;
        DirectoryEntry e = directory->entry(*index);
        if (!(e.attributes() & attrDirectory)) return DosError::pathNotFound;
        const VolumeLayout& layout = volume.layout();
        std::uint32_t start = e.startCluster(layout.fat32());
        // A FAT32 ".." may name the root by its first cluster.
        if (layout.fat32() && start == layout.rootCluster) start = 0;
        const bool parentIsRoot = component[0] == '.' && component[1] == '.' && start == 0;
        if (!parentIsRoot && !layout.isCluster(start)) return DosError::pathNotFound;
        cluster = start;
    }
    return cluster;
}

}  // namespace dos
