// SPDX-License-Identifier: MIT
// What the stand-in keeps for the running program, as DOS keeps it for a
// process: the drive table, the current drive and directories, open files,
// and the open images. Private to dos/.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include <csignal>

#include "dos/dos_error.h"
#include "dos/services.h"
#include "host/drive_table.h"
#include "ondisk/short_name.h"
#include "volume/volume.h"

namespace dos {

struct OpenFile {
    bool inUse = false;
    Drive drive;
    std::uint32_t entrySector = 0;  // where the directory entry lies
    std::uint32_t entryByte = 0;    // its first byte within that sector
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
    std::uint8_t mode = 0;  // 0 read, 1 write, 2 both
    bool written = false;
    // The mounted volume (its serial) whose memory holds the file's growth
    // until the close, 0 when none does; and how many clusters the file had
    // before that growth (the later ones are free on the disk until then).
    std::uint64_t growthVolume = 0;
    std::size_t grownFrom = 0;
    // Room for the chain a write works on, kept from one write to the next,
    // so that a write over what the file has allocates nothing.
    std::vector<std::uint32_t> writeChain;
};

inline constexpr FileHandle firstFileHandle = 5;  // 0-4 are the standard devices
inline constexpr std::size_t maxOpenFiles = 250;

// A drive's part in the run's session: its lock, taken on first use and
// held to the end of the run, and its volume, mounted once and kept.
struct HeldDrive {
    bool held = false;
    bool exclusive = false;
    std::unique_ptr<Volume> volume;
};

// An image descriptor handed down by the program that started this one,
// with its lock held (the variable lockedImagesVariable names them).
struct InheritedImage {
    int descriptor = -1;
    bool exclusive = false;
};

// Each drive's current directory, without the leading backslash ("" for
// the root). The 26 paths are made at the first use: a std::string is not
// constant-initializable under every compiler, and the state must be.
class CurrentDirectories {
public:
    std::string& operator[](Drive drive) {
        if (paths_.empty()) paths_.resize(Drive::count);
        return paths_[drive.index()];
    }

private:
    std::vector<std::string> paths_;
};

struct DosState {
    // The per-drive arrays are indexed by Drive::index().
    DriveTable drives;
    Drive currentDrive;
    CurrentDirectories currentDirectory;
    std::array<std::unique_ptr<BlockDevice>, Drive::count> devices;
    std::array<bool, Drive::count> problemShown{};
    std::array<bool, Drive::count> inUseShown{};
    // A drive whose volume could not be mounted (shown once): unusable for
    // the rest of the run, so that the run says one thing of it even when
    // a later read would have worked.
    std::array<bool, Drive::count> unusable{};
    // A write to the drive was refused: another program had changed what
    // this run read there.
    std::array<bool, Drive::count> changedByOther{};
    std::vector<OpenFile> files;
    // Set by beginSession(); without it every service call locks and mounts
    // on its own.
    std::optional<SessionAccess> session;
    bool bufferDeletions = false;
    // Set by openImagesReadOnly(): images are opened for reading only.
    bool readOnlyImages = false;
    std::array<InheritedImage, Drive::count> inherited;
    // The configuration files the drive table was read from, in order.
    std::vector<std::string> configFilesRead;
    // Set by startDosOnImage(): the one drive is an image named on the
    // command line, no configuration's.
    bool imageNamed = false;
    // What advise() has said this run.
    std::vector<std::string> adviceGiven;
    std::array<HeldDrive, Drive::count> held;  // after devices: let go of before them
};

extern constinit DosState theDosState;
inline DosState& dosState() { return theDosState; }

// The variable through which a started interpreter learns the current drive.
inline constexpr const char* currentDriveVariable = "VORN_CURRENT_DRIVE";
// And the images whose locks it works inside: "C:5:x;D:6:s", drive letter,
// descriptor, x for an exclusive lock or s for a shared one.
inline constexpr const char* lockedImagesVariable = "VORN_LOCKED_IMAGES";
// And, for an interpreter started early, the socket at which it waits.
inline constexpr const char* startGateVariable = "VORN_START_GATE";

// Reads lockedImagesVariable into the state (at start-up).
void takeInheritedImages();
// The value of lockedImagesVariable for an interpreter started now, with the
// descriptors made inheritable; `restore` puts them back afterwards. Every
// change has reached the device and every mounted volume is let go of, as
// the interpreter will change the volume.
std::string handDownImages();
void afterHandDown();

// Writes back every change the run's volumes hold buffered (with the break
// and termination signals held back meanwhile). None when all was written,
// else the first drive whose writing failed.
std::optional<Drive> writeBackAll();

// After a lock on the drive's device failed: when another program held it,
// prints that the drive is in use (sharingViolation); when the lock could
// not be asked for at all (ENOLCK, say), names that cause as the drive's
// problem (lockViolation).
DosError lockRefused(Drive drive, const BlockDevice& device);

// Prints, once per drive and run, that another program holds the drive.
void showDriveInUse(Drive drive);

// True when `drive` is described by the drive table.
bool driveExists(Drive drive);

// Puts `device` in place of the drive's image until the next startDos(), so
// that tests can serve a drive from memory or inject faults. The drive must
// be described in the drive table.
void installDriveDevice(Drive drive, std::unique_ptr<BlockDevice> device);

// Prints, once per drive and run, why a drive cannot be used.
void showDriveProblem(Drive drive, const std::string& reason);

// The open image of a drive, opened on first use. Null when the drive does
// not exist (error invalidDrive) or its image cannot be opened (notReady; the
// reason has been shown).
// With `quiet` the reason is not shown.
DosResult<BlockDevice*> driveDevice(Drive drive, bool quiet = false);

// A path split as DOS resolves it: the drive, the directory components from
// the root ("." dropped, ".." kept, to be followed through the ".." entry),
// and the last component when the path names one.
struct DosPath {
    Drive drive;
    std::vector<ShortName> directory;
    std::optional<ShortName> leaf;
};
// Paths whose directory components, joined to the current directory and
// each followed by a backslash, take more than maxDirectoryPathLength
// characters are not found.
inline constexpr std::size_t maxDirectoryPathLength = 258;
DosResult<DosPath> resolvePath(const std::string& path, bool allowWildcards);

// Holds a drive's volume mounted and locked for one service call: shared for
// reading, exclusive for changes, with the break and termination signals
// held back during a change so that it is never left half made.
//
// In a run's session (beginSession) the lock and the volume are the run's:
// taken on first use and kept, so the call works on the volume as mounted.
// A volume that may differ from the device at the end of a call (a failed
// write, FAT changes not flushed) is mounted afresh by the next one.
class VolumeSession {
public:
    VolumeSession() = default;
    ~VolumeSession() {
        if (volume_ != nullptr && volume_->changedByOther()) dosState().changedByOther[drive_.index()] = true;
        if (held_ != nullptr && held_->volume) {
            held_->volume->endCall();
            // What may differ from the device is read afresh by the next call.
            if (held_->volume->unsettled()) held_->volume.reset();
        }
        if (own_ || device_ != nullptr || signalsHeld_) close();
    }
    VolumeSession(const VolumeSession&) = delete;
    VolumeSession& operator=(const VolumeSession&) = delete;

    // loadFat false reads only the boot sector (for absolute sector access).
    // A `buffered` change (a deletion) may stay in the run's memory until
    // writeBackAll(); any other change first writes back what is buffered.
    DosResult<void> open(Drive drive, bool change, bool loadFat = true, bool buffered = false) {
        // Most calls of a run's session find its drive held and mounted, and
        // either look only or make a change held back in memory (a
        // deletion): such a call has nothing to lock, mount, write back or
        // guard.
        DosState& s = dosState();
        drive_ = drive;
        if (s.session) {
            HeldDrive& h = s.held[drive.index()];
            Volume* v = h.volume.get();
            const std::unique_ptr<BlockDevice>& device = s.devices[drive.index()];
            if (h.held && v != nullptr && (!loadFat || v->fatLoaded()) &&
                (!change || (buffered && h.exclusive && device && device->writable()))) {
                held_ = &h;
                volume_ = v;
                return {};
            }
        }
        return openAnew(drive, change, loadFat, buffered);
    }
    Volume& volume() { return *volume_; }
    // True when the volume is the run's, kept beyond this call.
    bool heldForRun() const { return held_ != nullptr; }

private:
    // Lets go of what a call outside the run's session holds itself.
    void close();
    DosResult<void> openAnew(Drive drive, bool change, bool loadFat, bool buffered);
    DosResult<void> openHeld(Drive drive, BlockDevice& device, bool change, bool loadFat, bool buffered);

    BlockDevice* device_ = nullptr;  // set when this call holds the lock itself
    std::unique_ptr<Volume> own_;
    HeldDrive* held_ = nullptr;
    Volume* volume_ = nullptr;
    Drive drive_;
    bool signalsHeld_ = false;
    // Set by sigprocmask when signalsHeld_, and read only then: left
    // uncleared, as most calls hold none.
    sigset_t savedMask_;
};

// The first cluster of the directory at `components` (0 for the root), or
// pathNotFound.
DosResult<std::uint32_t> locateDirectory(Volume& volume, const std::vector<ShortName>& components);

// An entry of one of the volume's directory images.
struct FoundEntry {
    DirectoryImage* directory = nullptr;  // the volume's own image
    std::size_t index = 0;
    Drive drive;
};

// The drive of the search in `record`: fileNotFound when the record holds no
// search, invalidDrive when what it holds names no drive. And the entry it
// found last on that drive's `volume` when foundUnderItsName() would be true
// for it; fileNotFound when it is not.
DosResult<Drive> searchDrive(const SearchRecord& record);
DosResult<FoundEntry> foundEntry(Volume& volume, const SearchRecord& record);

// Index of the live entry named `name` (not a long-name entry or a label),
// or empty.
std::optional<std::size_t> findEntry(DirectoryImage& directory, const ShortName& name);

}  // namespace dos
