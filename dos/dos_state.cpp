// SPDX-License-Identifier: MIT
#include "dos/dos_state.h"

#include <cstdio>
#include <cstdlib>

#include "host/home_directory.h"
#include "storage/volume_region.h"

namespace dos {

namespace {

// Opens the image of a drive (or takes over the descriptor handed down for
// it) and narrows it to the volume the description names.
std::unique_ptr<ImageDevice> openImage(const DriveDescription& d, const InheritedImage& inherited, std::string& error) {
    const std::string path = expandHome(d.file);
    std::unique_ptr<ImageDevice> device;
    if (inherited.descriptor >= 0) device = ImageDevice::adopt(inherited.descriptor, inherited.exclusive, path, error);
    if (!device) device = ImageDevice::open(path, error);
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

std::uint8_t writeBackAll() {
    DosState& s = dosState();
    std::uint8_t failed = 0;
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &heldDuringChanges(), &saved);
    for (std::size_t d = 0; d < s.held.size(); ++d) {
        HeldDrive& h = s.held[d];
        if (!h.volume || !h.volume->buffered()) continue;
        if (!h.volume->writeBack() && failed == 0) failed = static_cast<std::uint8_t>(d + 1);
        if (h.volume->changedByOther()) s.changedByOther[d] = true;
        if (h.volume->unsettled()) h.volume.reset();
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return failed;
}

bool driveExists(std::uint8_t drive) {
    return drive >= 1 && drive <= 26 && dosState().drives[drive - 1].has_value();
}

void showDriveProblem(std::uint8_t drive, const std::string& reason) {
    DosState& s = dosState();
    if (s.problemShown[drive - 1]) return;
    s.problemShown[drive - 1] = true;
    std::fflush(stdout);
    std::fprintf(stderr, "Drive %c: cannot be used: %s\n", 'A' + drive - 1, reason.c_str());
}

void installDriveDevice(std::uint8_t drive, std::unique_ptr<BlockDevice> device) {
    if (driveExists(drive)) dosState().devices[drive - 1] = std::move(device);
}

void showDriveInUse(std::uint8_t drive) {
    DosState& s = dosState();
    if (s.inUseShown[drive - 1]) return;
    s.inUseShown[drive - 1] = true;
    std::printf("Drive %c: is in use by another program; nothing was done.\n", 'A' + drive - 1);
    std::fflush(stdout);
}

DosResult<BlockDevice*> driveDevice(std::uint8_t drive, bool quiet) {
    if (!driveExists(drive)) return DosError::invalidDrive;
    DosState& s = dosState();
    std::unique_ptr<BlockDevice>& device = s.devices[drive - 1];
    if (!device) {
        std::string error;
        device = openImage(*s.drives[drive - 1], s.inherited[drive - 1], error);
        if (!device) {
            if (!quiet) showDriveProblem(drive, error);
            return DosError::notReady;
        }
    }
    return device.get();
}

DosResult<DosPath> resolvePath(const std::string& path, bool allowWildcards) {
    DosState& s = dosState();
    DosPath out;
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char letter = upperDos(rest[0]);
        if (letter < 'A' || letter > 'Z') return DosError::invalidDrive;
        out.drive = static_cast<std::uint8_t>(letter - 'A' + 1);
        rest.remove_prefix(2);
    } else {
        out.drive = s.currentDrive;
    }
    if (!driveExists(out.drive)) return DosError::invalidDrive;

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
    if (!absolute && !s.currentDirectory[out.drive - 1].empty()) {
        split(s.currentDirectory[out.drive - 1]);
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
    own_.reset();
    if (device_ != nullptr) device_->unlock();
    if (signalsHeld_) sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

DosResult<void> VolumeSession::openAnew(std::uint8_t drive, bool change, bool loadFat, bool buffered) {
    DosResult<BlockDevice*> device = driveDevice(drive);
    if (!device) return device.error();
    if (change && !(*device)->writable()) return DosError::writeProtected;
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
    own_ = Volume::mount(*device_, error, loadFat);
    if (!own_) {
        showDriveProblem(drive, dosState().drives[drive - 1]->file + ": " + error);
        return DosError::generalFailure;
    }
    volume_ = own_.get();
    return {};
}

DosResult<void> VolumeSession::openHeld(std::uint8_t drive, BlockDevice& device, bool change, bool loadFat,
                                        bool buffered) {
    DosState& s = dosState();
    HeldDrive& h = s.held[drive - 1];
    if (!h.held) {
        const bool exclusive = *s.session == SessionAccess::changing;
        if (!device.lock(exclusive)) {
            showDriveInUse(drive);
            return DosError::sharingViolation;
        }
        h.held = true;
        h.exclusive = exclusive;
    }
    if (change && !h.exclusive) {
        // Another program may have changed the volume while the lock was
        // being converted: what was mounted is let go of.
        h.volume.reset();
        if (!device.lockExclusively()) {
            h.held = false;
            showDriveInUse(drive);
            return DosError::sharingViolation;
        }
        h.exclusive = true;
    }
    std::string error;
    if (!h.volume) h.volume = Volume::mount(device, error, false);
    if (h.volume && loadFat && !h.volume->loadFat()) {
        h.volume.reset();
        error = "cannot read the FAT";
    }
    if (!h.volume) {
        showDriveProblem(drive, s.drives[drive - 1]->file + ": " + error);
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
        const bool parentIsRoot = component[0] == '.' && component[1] == '.' && e.startCluster() == 0;
        if (!parentIsRoot && !volume.layout().isCluster(e.startCluster())) return DosError::pathNotFound;
        cluster = e.startCluster();
    }
    return cluster;
}

}  // namespace dos
