// What the stand-in keeps for the running program, as DOS keeps it for a
// process: the drive table, the current drive and directories, open files,
// and the open images. Private to dos/.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/block_device.h"
#include <csignal>

#include "dos/dos_error.h"
#include "dos/services.h"
#include "dos/drive_table.h"
#include "dos/short_name.h"
#include "dos/volume.h"

namespace dos {

struct OpenFile {
    bool inUse = false;
    std::uint8_t drive = 0;         // counted from 1
    std::uint32_t entrySector = 0;  // where the directory entry lies
    std::uint32_t entryOffset = 0;
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
    std::uint8_t mode = 0;          // 0 read, 1 write, 2 both
    bool written = false;
};

inline constexpr FileHandle firstFileHandle = 5;  // 0-4 are the standard devices
inline constexpr std::size_t maxOpenFiles = 250;

struct DosState {
    DriveTable drives;
    std::uint8_t currentDrive = 1;
    std::array<std::string, 26> currentDirectory;  // without leading backslash
    std::array<std::unique_ptr<BlockDevice>, 26> devices;
    std::array<bool, 26> problemShown{};
    std::vector<OpenFile> files;
};

DosState& dosState();

// The variable through which a started interpreter learns the current drive.
inline constexpr const char* currentDriveVariable = "VORN_CURRENT_DRIVE";

// True when `drive` (counted from 1) is described by the drive table.
bool driveExists(std::uint8_t drive);

// Puts `device` in place of the drive's image until the next startDos(), so
// that tests can serve a drive from memory or inject faults. The drive must
// be described in the drive table.
void installDriveDevice(std::uint8_t drive, std::unique_ptr<BlockDevice> device);

// Prints, once per drive and run, why a drive cannot be used.
void showDriveProblem(std::uint8_t drive, const std::string& reason);

// The open image of a drive, opened on first use. Null when the drive does
// not exist (error invalidDrive) or its image cannot be opened (notReady; the
// reason has been shown).
DosResult<BlockDevice*> driveDevice(std::uint8_t drive);

// A path split as DOS resolves it: the drive, the directory components from
// the root ("." dropped, ".." kept, to be followed through the ".." entry),
// and the last component when the path names one.
struct DosPath {
    std::uint8_t drive = 0;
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
class VolumeSession {
public:
    VolumeSession() = default;
    ~VolumeSession();
    VolumeSession(const VolumeSession&) = delete;
    VolumeSession& operator=(const VolumeSession&) = delete;

    // loadFat false reads only the boot sector (for absolute sector access).
    DosResult<void> open(std::uint8_t drive, bool change, bool loadFat = true);
    Volume& volume() { return *volume_; }

private:
    BlockDevice* device_ = nullptr;
    std::unique_ptr<Volume> volume_;
    bool signalsHeld_ = false;
    sigset_t savedMask_{};
};

// The first cluster of the directory at `components` (0 for the root), or
// pathNotFound.
DosResult<std::uint32_t> locateDirectory(Volume& volume, const std::vector<ShortName>& components);

// Index of the live entry named `name` (not a long-name entry or a label),
// or empty.
std::optional<std::size_t> findEntry(DirectoryImage& directory, const ShortName& name);

}  // namespace dos
